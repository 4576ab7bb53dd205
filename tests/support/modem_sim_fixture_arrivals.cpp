#include "tests/support/file_contents.h"
#include "tests/support/modem_sim_fixture_arrivals.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fennwick {

namespace {

template <typename Condition>
bool WaitUntil(int timeoutMs, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<SimTranscriptEntry> ReadLines(const std::string& path) {
    std::vector<SimTranscriptEntry> entries;
    std::istringstream lines(testing::FileContents(path));
    std::string line;
    while (std::getline(lines, line)) {
        SimTranscriptEntry entry;
        if (ParseSimTranscriptLine(line, entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

SimulatedArrivals::SimulatedArrivals() = default;

SimulatedArrivals::~SimulatedArrivals() {
    Stop();
    RestoreEnvironment();
    if (!folder_.empty() && !std::getenv("FENNWICK_KEEP_SIM_FILES")) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string SimulatedArrivals::Output() const { return folder_.empty() ? "" : testing::FileContents(folder_ + "/output.txt"); }

std::string SimulatedArrivals::TranscriptFile(const std::string& name, int arrival) const {
    return folder_ + "/modems/" + name + "/transcript-" + std::to_string(arrival) + ".jsonl";
}

std::vector<SimTranscriptEntry> SimulatedArrivals::Transcript(const std::string& name, int arrival) const {
    return ReadLines(TranscriptFile(name, arrival));
}

bool SimulatedArrivals::WaitForModemEvent(const std::string& name, const std::string& event, int timeoutMs,
                                          size_t count, int arrival) const {
    return WaitUntil(timeoutMs, [&] {
        size_t seen = 0;
        for (const SimTranscriptEntry& entry : Transcript(name, arrival))
            if (entry.dir == "event" && entry.event == event) ++seen;
        return seen >= count;
    });
}

std::vector<SimTranscriptEntry> SimulatedArrivals::Events(const std::string& event, const std::string& name) const {
    std::vector<SimTranscriptEntry> found;
    for (SimTranscriptEntry& entry : ReadLines(folder_ + "/events.jsonl")) {
        if (!event.empty() && entry.event != event) continue;
        if (!name.empty() && (entry.members.count("name") == 0 || entry.members.at("name") != name)) continue;
        found.push_back(std::move(entry));
    }
    return found;
}

bool SimulatedArrivals::WaitForEvent(const std::string& event, const std::string& name, int timeoutMs,
                                     size_t count) const {
    return WaitUntil(timeoutMs, [&] { return Events(event, name).size() >= count; });
}

bool SimulatedArrivals::Start(const SimulatedArrivalsOptions& options) {
    if (Running()) {
        error_ = "the arrivals program is already running";
        return false;
    }
    error_.clear();
    if (folder_.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fennwick-arrivals-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            error_ = "cannot make a temporary folder: " + std::string(std::strerror(errno));
            return false;
        }
        folder_ = pattern;
    }
    std::string scriptPath = "-";
    if (options.script) {
        scriptPath = folder_ + "/script.txt";
        std::ofstream(scriptPath, std::ios::binary) << *options.script;
    }
    const std::string program = SimulatedModem::ProgramPath();
    std::vector<std::string> args = {program,      "--arrivals",  scriptPath,        "--events",
                                     folder_ + "/events.jsonl", "--modem-dir", folder_ + "/modems",
                                     "--ports-dir", PortsDir(),   "--registry",      RegistryFile()};
    if (options.maxLifetimeS) args.insert(args.end(), {"--max-lifetime", std::to_string(options.maxLifetimeS)});
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "pipe: " + std::string(std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    const std::string output = folder_ + "/output.txt";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (rc != 0) {
        close(pipeFds[1]);
        error_ = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    input_ = pipeFds[1];
    exitCode_ = -1;
    bool ended = false;
    const bool started = WaitUntil(options.startTimeoutMs, [&] {
        if (!Events("start").empty()) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ended = true;
            return true;
        }
        return false;
    });
    if (ended || !started) {
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        close(input_);
        input_ = -1;
        error_ = (ended ? "the arrivals program ended at once (exit " + std::to_string(exitCode_) + ")"
                        : std::string("the arrivals program did not start")) +
                 ": " + Output();
        return false;
    }
    return true;
}

bool SimulatedArrivals::Send(const std::string& line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    return write(input_, text.data(), text.size()) == ssize_t(text.size());
}

bool SimulatedArrivals::Arrive(const std::string& name, const std::vector<std::string>& options, int timeoutMs) {
    const size_t arrived = Events("arrive", name).size();
    const size_t refused = Events("refused", name).size() + Events("failed", name).size();
    std::string line = "now arrive " + name;
    for (const std::string& option : options) line += " \"" + option + "\"";
    if (!Send(line)) return false;
    bool ok = false;
    WaitUntil(timeoutMs, [&] {
        ok = Events("arrive", name).size() > arrived;
        return ok || Events("refused", name).size() + Events("failed", name).size() > refused;
    });
    if (!ok) error_ = name + " did not arrive: " + Output();
    return ok;
}

bool SimulatedArrivals::Leave(const std::string& name, int timeoutMs) {
    const size_t left = Events("leave", name).size();
    if (!Send("now leave " + name)) return false;
    const bool ok = WaitForEvent("leave", name, timeoutMs, left + 1);
    if (!ok) error_ = name + " did not leave: " + Output();
    return ok;
}

int SimulatedArrivals::WaitForExit(int timeoutMs) {
    if (pid_ <= 0) return exitCode_;
    int status = 0;
    const bool ended = WaitUntil(timeoutMs, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = 0;
    if (input_ >= 0) close(input_);
    input_ = -1;
    return exitCode_;
}

bool SimulatedArrivals::Stop() {
    if (pid_ <= 0) {
        RestoreEnvironment();
        return true;
    }
    kill(pid_, SIGTERM);
    bool clean = WaitForExit(10000) == 0;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        clean = false;
        error_ = "the arrivals program did not end within 10 s and was killed";
    }
    RestoreEnvironment();
    return clean;
}

void SimulatedArrivals::ExportEnvironment() {
    if (!exported_) {
        savedPortsDir_ = Get("FENNWICK_PORTS_DIR");
        savedRegistry_ = Get("FENNWICK_REGISTRY");
        exported_ = true;
    }
    setenv("FENNWICK_PORTS_DIR", PortsDir().c_str(), 1);
    setenv("FENNWICK_REGISTRY", RegistryFile().c_str(), 1);
}

void SimulatedArrivals::RestoreEnvironment() {
    if (!exported_) return;
    auto put = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    };
    put("FENNWICK_PORTS_DIR", savedPortsDir_);
    put("FENNWICK_REGISTRY", savedRegistry_);
    exported_ = false;
}

}  // namespace fennwick
