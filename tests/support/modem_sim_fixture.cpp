#include "tests/support/modem_sim_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/modem_sim_fixture_platform.h"

namespace fennwick {

namespace {

using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are. An empty file gives true and empty content; false means
// that it could not be opened, and content is then left alone.
bool ReadFileBytes(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    content = all.str();
    return true;
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// Polls in real time every 10 ms. The condition is tested before the deadline, so it runs at least
// once even with a timeout of 0, and once more after the last sleep.
template <typename Condition>
bool WaitUntil(int timeoutMs, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// A small reader for the flat JSON objects of the transcript.
class JsonReader {
public:
    // Keeps a reference and no copy, so the text must outlive the reader.
    explicit JsonReader(const std::string& text) : s_(text) {}

    // Stores each value as plain text and notes in isText whether it was quoted, so that "5" and 5
    // can be told apart later. A repeated key keeps its last value. A line cut short gives false,
    // with the maps perhaps partly filled.
    bool Object(std::map<std::string, std::string>& members, std::map<std::string, bool>& isText) {
        Skip();
        if (!Take('{')) return false;
        Skip();
        if (Take('}')) return true;
        while (true) {
            std::string key, value;
            Skip();
            if (!String(key)) return false;
            Skip();
            if (!Take(':')) return false;
            Skip();
            bool text = Peek() == '"';
            if (text ? !String(value) : !Scalar(value)) return false;
            members[key] = value;
            isText[key] = text;
            Skip();
            if (Take('}')) return true;
            if (!Take(',')) return false;
        }
    }

private:
    // Gives a NUL at the end of the text, so Take fails there without a bounds check of its own.
    char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++i_;
        return true;
    }
    void Skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Returns false when the text ends before the closing quote, as it can in a half-written line.
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'r': out += '\r'; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (i_ + 4 > s_.size()) return false;
                    int value = 0;
                    for (int k = 0; k < 4; ++k) {
                        int h = Hex(s_[i_ + k]);
                        if (h < 0) return false;
                        value = value * 16 + h;
                    }
                    i_ += 4;
                    if (value > 0xFF) return false;  // the transcript escapes single bytes only
                    out += static_cast<char>(value);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    // Copies the raw characters up to a comma, brace or space. Whether they form a number is
    // decided later, in ParseSimTranscriptLine.
    bool Scalar(std::string& out) {
        while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ' ') out += s_[i_++];
        return !out.empty();
    }

    const std::string& s_;
    size_t i_ = 0;
};

}  // namespace

// The entry is reset only after the object has parsed, so a failed parse leaves it as it was.
bool ParseSimTranscriptLine(const std::string& line, SimTranscriptEntry& entry) {
    std::map<std::string, std::string> members;
    std::map<std::string, bool> isText;
    if (!JsonReader(line).Object(members, isText)) return false;
    entry = SimTranscriptEntry{};
    auto text = [&](const char* name) { return members.count(name) ? members[name] : std::string(); };
    // -1 stands for a missing member, a quoted one, or text that is not a whole number: 12 gives
    // 12, while 12x and true give -1.
    auto number = [&](const char* name) -> int64_t {
        auto it = members.find(name);
        if (it == members.end() || isText[name]) return -1;
        char* end = nullptr;
        long long value = std::strtoll(it->second.c_str(), &end, 10);
        return (end && *end == '\0') ? value : -1;
    };
    entry.t = number("t");
    entry.dir = text("dir");
    entry.cmd = text("cmd");
    entry.frame = text("frame");
    entry.event = text("event");
    entry.status = text("status");
    // The key "bytes" comes in two forms. Quoted, its text goes to entry.bytes; bare, it is a
    // number and goes to entry.size, which is -1 for the quoted form.
    if (isText.count("bytes") && isText["bytes"]) entry.bytes = text("bytes");
    entry.size = number("bytes");
    entry.block = number("block");
    entry.archiveId = number("archive_id");
    entry.payloadLength = number("payload_length");
    entry.com = number("com");
    // Moved last, because the lambdas text and number read members by reference.
    entry.members = std::move(members);
    return true;
}

SimulatedModem::SimulatedModem() = default;

// The program is stopped before its folder is removed, as its files are in there.
// RestoreEnvironment is called here too because Stop returns early, without restoring, when no
// program runs.
SimulatedModem::~SimulatedModem() {
    Stop();
    RestoreEnvironment();
    if (!folder_.empty() && !std::getenv("FENNWICK_KEEP_SIM_FILES")) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string SimulatedModem::UnixPath(const std::string& name) const { return unixFolder_ + "/" + name; }
std::string SimulatedModem::LocalPath(const std::string& name) const {
    return simfixture::LocalFromUnix(UnixPath(name));
}
std::string SimulatedModem::PortsDir() const { return localPortsDir_; }
std::string SimulatedModem::RegistryFile() const { return LocalPath("registry.reg"); }
std::string SimulatedModem::TranscriptFile() const { return LocalPath("transcript.jsonl"); }
std::string SimulatedModem::StoreDir() const { return LocalPath("store"); }
std::string SimulatedModem::Output() const {
    std::string content;
    if (!folder_.empty()) ReadFileBytes(LocalPath("output.txt"), content);
    return content;
}
std::string SimulatedModem::DevicePath(int com) const { return simfixture::DevicePathFor(localPortsDir_, com); }

std::string SimulatedModem::ProgramPath() {
    if (const char* path = std::getenv("FENNWICK_MODEMSIM"); path && *path) return path;
    return FENNWICK_MODEMSIM_DEFAULT_PATH;
}

bool SimulatedModem::ProgramExists() { return Exists(simfixture::LocalFromUnix(ProgramPath())); }

bool SimulatedModem::ProgramsRequired() {
    for (const char* name : {"FENNWICK_REQUIRE_ALL", "CI"}) {
        const char* value = std::getenv(name);
        if (value && *value && std::string(value) != "0") return true;
    }
    return false;
}

bool SimulatedModem::Start(std::vector<std::string> arguments, int com) {
    SimulatedModemOptions options;
    options.arguments = std::move(arguments);
    options.com = com;
    return Start(options);
}

bool SimulatedModem::Start(const SimulatedModemOptions& options) {
    if (Running()) {
        error_ = "the simulated modem is already running";
        return false;
    }
    error_.clear();
    if (folder_.empty() && !simfixture::MakeUniqueFolder(folder_, unixFolder_, error_)) return false;
    if (!simfixture::ChoosePortsFolder(unixFolder_, unixPortsDir_, error_)) return false;
    localPortsDir_ = simfixture::LocalFromUnix(unixPortsDir_);
    com_ = options.com;
    // A folder reused by a second Start keeps nothing of the first run's files.
    std::error_code ignored;
    std::filesystem::remove(LocalPath("ready"), ignored);
    std::filesystem::remove(LocalPath("pid"), ignored);

    const std::string program = ProgramPath();
    std::vector<std::string> args = {"--com",        std::to_string(options.com),
                                     "--ports-dir",  unixPortsDir_,
                                     "--transcript", UnixPath("transcript.jsonl"),
                                     "--store-dir",  UnixPath("store"),
                                     "--ready-file", UnixPath("ready"),
                                     "--pid-file",   UnixPath("pid")};
    if (options.maxLifetimeS) args.insert(args.end(), {"--max-lifetime", std::to_string(options.maxLifetimeS)});
    if (options.registry) {
        args.push_back("--registry");
        args.push_back(UnixPath("registry.reg"));
        if (simfixture::NeedsWineRegistry()) args.push_back("--wine-registry");
    } else {
        args.push_back("--no-registry");
    }
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    for (size_t k = 0; k + 1 < options.arguments.size(); ++k) {
        if (options.arguments[k] == "--service") service_ = options.arguments[k + 1];
        if (options.arguments[k] == "--instance") instance_ = options.arguments[k + 1];
    }

    // The program works in the modem's own folder, which goes with the fixture.
    std::filesystem::remove(LocalPath("output.txt"), ignored);
    long pid = simfixture::StartProgram(program, args, folder_, options.keepOutput ? UnixPath("output.txt") : "",
                                        error_);
    if (pid < 0) return false;
    const std::string ready = LocalPath("ready");
    const std::string pidFile = LocalPath("pid");
    bool exited = false;
    bool isReady = WaitUntil(options.readyTimeoutMs, [&] {
        if (Exists(ready)) return true;
        if (pid > 0 && simfixture::ProgramEnded(pid)) {
            exited = true;
            return true;
        }
        return false;
    });
    if (exited || !isReady) {
        std::string content;
        error_ = exited ? "the simulated modem ended before it was ready (" + program + "; bad option or set-up failure)"
                        : "the simulated modem did not get ready within " + std::to_string(options.readyTimeoutMs) +
                              " ms (" + program + ")";
        if (!exited) {
            if (pid <= 0 && ReadFileBytes(pidFile, content)) pid = std::atol(content.c_str());
            if (pid > 0) {
                simfixture::SignalProgram(pid, true);
                simfixture::ProgramEnded(pid);
            }
        }
        return false;
    }
    if (pid == 0) {
        std::string content;
        if (!ReadFileBytes(pidFile, content) || std::atol(content.c_str()) <= 0) {
            error_ = "the simulated modem left no pid file";
            return false;
        }
        pid = std::atol(content.c_str());
    }
    pid_ = pid;
    return true;
}

// Returns true when the program ended after the first signal or none was running, and false when
// it had to be killed. pid_ is cleared either way, so a second call does nothing.
bool SimulatedModem::Stop() {
    if (pid_ <= 0) return true;
    const std::string pidFile = LocalPath("pid");
    simfixture::SignalProgram(pid_, false);
    // Both signs are required: the pid file is gone and the process has ended.
    bool ended = WaitUntil(5000, [&] { return !Exists(pidFile) && simfixture::ProgramEnded(pid_); });
    if (!ended) {
        simfixture::SignalProgram(pid_, true);
        WaitUntil(2000, [&] { return simfixture::ProgramEnded(pid_); });
        std::error_code ignored;
        // A killed program cannot remove its own pid file.
        std::filesystem::remove(pidFile, ignored);
        error_ = "the simulated modem did not end within 5 s and was killed";
    }
    pid_ = 0;
    RestoreEnvironment();
    return ended;
}

void SimulatedModem::ExportEnvironment() {
    if (simfixture::NeedsWineRegistry()) return;
    // The old values are saved on the first call alone; a second call would otherwise take the
    // fixture's own values for the original ones. An empty optional records that a variable was
    // unset.
    if (!exported_) {
        if (const char* v = std::getenv("FENNWICK_PORTS_DIR")) savedPortsDir_ = v;
        if (const char* v = std::getenv("FENNWICK_REGISTRY")) savedRegistry_ = v;
        exported_ = true;
    }
    const std::string ports = PortsDir();
    const std::string registry = RegistryFile();
    simfixture::SetEnvironment("FENNWICK_PORTS_DIR", &ports);
    simfixture::SetEnvironment("FENNWICK_REGISTRY", &registry);
}

void SimulatedModem::RestoreEnvironment() {
    if (!exported_) return;
    simfixture::SetEnvironment("FENNWICK_PORTS_DIR", savedPortsDir_ ? &*savedPortsDir_ : nullptr);
    simfixture::SetEnvironment("FENNWICK_REGISTRY", savedRegistry_ ? &*savedRegistry_ : nullptr);
    exported_ = false;
    savedPortsDir_.reset();
    savedRegistry_.reset();
}

std::string SimulatedModem::RegisteredPortName() const {
    if (folder_.empty()) return {};
    return simfixture::ReadRegisteredPortName(RegistryFile(), service_, instance_);
}

// Reads the whole file afresh at each call, so the result is a snapshot. A missing file gives an
// empty list.
std::vector<SimTranscriptEntry> SimulatedModem::Transcript() const {
    std::vector<SimTranscriptEntry> entries;
    std::string content;
    if (folder_.empty() || !ReadFileBytes(TranscriptFile(), content)) return entries;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        SimTranscriptEntry entry;
        // A line still being written has no newline yet and may not parse: it is left for later.
        if (ParseSimTranscriptLine(line, entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> SimulatedModem::Commands() const {
    std::vector<std::string> commands;
    for (const auto& e : Transcript())
        if (e.dir == "rx" && e.frame.empty()) commands.push_back(e.cmd);
    return commands;
}

std::vector<SimTranscriptEntry> SimulatedModem::Frames() const {
    std::vector<SimTranscriptEntry> frames;
    for (auto& e : Transcript())
        if (e.dir == "rx" && !e.frame.empty()) frames.push_back(std::move(e));
    return frames;
}

std::vector<SimTranscriptEntry> SimulatedModem::Events(const std::string& name) const {
    std::vector<SimTranscriptEntry> events;
    for (auto& e : Transcript())
        if (e.dir == "event" && (name.empty() || e.event == name)) events.push_back(std::move(e));
    return events;
}

// count is the total in the transcript, not the number since this call. To wait for a second
// event, pass 2 even when the first has already been seen.
bool SimulatedModem::WaitForEvent(const std::string& name, int timeoutMs, size_t count) const {
    return WaitUntil(timeoutMs, [&] { return Events(name).size() >= count; });
}

bool SimulatedModem::WaitForCommand(const std::string& cmd, int timeoutMs, size_t count) const {
    return WaitUntil(timeoutMs, [&] {
        size_t seen = 0;
        for (const auto& c : Commands()) seen += c == cmd;
        return seen >= count;
    });
}

// Replays the events in order and keeps the last state: ready at 7, gone, then reenumerate at 5
// gives 5. The result is 0 before ready and after the modem has left.
int SimulatedModem::CurrentComNumber() const {
    int com = 0;
    for (const auto& e : Events()) {
        if (e.event == "ready" || e.event == "reenumerate") com = static_cast<int>(e.com);
        if (e.event == "gone" || e.event == "vanish" || e.event == "exit") com = 0;
    }
    return com;
}

namespace {
std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) {
    std::string content;
    if (!ReadFileBytes(path, content)) return std::nullopt;
    return std::vector<uint8_t>(content.begin(), content.end());
}
}  // namespace

std::optional<std::vector<uint8_t>> SimulatedModem::StoredPayload(uint32_t archiveId) const {
    return ReadBytes(LocalPath("store/" + std::to_string(archiveId) + ".bin"));
}

std::optional<std::vector<uint8_t>> SimulatedModem::StoredHeader(uint32_t archiveId) const {
    return ReadBytes(LocalPath("store/" + std::to_string(archiveId) + ".header.bin"));
}

std::vector<uint32_t> SimulatedModem::StoredArchiveIds() const {
    std::vector<uint32_t> ids;
    std::error_code error;
    // With the error code passed in, a store folder that does not exist gives an empty loop and no
    // exception.
    for (const auto& item : std::filesystem::directory_iterator(StoreDir(), error)) {
        const std::string name = item.path().filename().string();
        // At least one character must come before .bin. For archive 3, 3.bin is taken and
        // 3.header.bin is passed over. The digit check below keeps names from stoul that it would
        // throw on as not numeric.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".bin") != 0 ||
            name.find(".header") != std::string::npos)
            continue;
        const std::string digits = name.substr(0, name.size() - 4);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.empty()) continue;
        ids.push_back(static_cast<uint32_t>(std::stoul(digits)));
    }
    // Directory order is unspecified, so the ids are sorted to give tests a fixed list to compare.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// New bytes are added to received, which is not cleared, so text from an earlier call counts and a
// match split over two reads is found. Returns false at the deadline or when ReadSome gives a
// negative result.
bool SimPortClient::ReadUntil(const std::string& text, int timeoutMs, std::string& received) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (received.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        int n = ReadSome(buffer, sizeof buffer, 20);
        if (n < 0) return false;
        received.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Reads for the full time, however much arrives. A negative result ends it early, and what came
// before is still returned.
std::string SimPortClient::ReadFor(int timeoutMs) {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        int n = ReadSome(buffer, sizeof buffer, 20);
        if (n < 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

}  // namespace fennwick
