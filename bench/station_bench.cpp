// fennwick-cli station against simulated modems that are plugged in while it runs
// (fennwick-modemsim --arrivals): one modem alone, then 16 at once, then 16 one by one, then a
// stream of arrivals (each modem unplugged once it passed and a new one plugged in at its slot,
// at most 16 at a time) until N modems were updated. Prints the time of 16 at once against one,
// modems per hour, and the station's CPU time and peak memory after every tenth of the stream, so
// that one sees whether they stay flat. A program, not a test: nothing is asserted.
//
//   fennwick-station-bench [--cli PROGRAM] [--arrivals N] [--no-one-by-one] [--same-modems] [--keep]
// --cli PROGRAM: another build of fennwick-cli, such as the tests' build with the small set and
// short pauses (build/native/tests/e2e/fennwick-cli-small); default: the shipped program.
// --arrivals N: the length of the stream (default 100; 0: none). --no-one-by-one leaves out the
// sixteen one by one (with the full set in real time they take sixteen times one update).
// --same-modems: each slot's modem is plugged in again (the station runs with --again): the
// simulator's registry keeps a device key for every modem ever plugged in, as Windows does, so
// with new modems the registry itself grows with the stream; with the same ones it does not.
// --keep leaves the run's folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts a program; its standard input from a pipe when `input` is given, its output to `outFile`
// or to a pipe when `output` is given.
pid_t Spawn(const std::vector<std::string>& arguments, int* input, int* output, const std::string& outFile) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (input && pipe2(in, O_CLOEXEC) != 0) return -1;
    if (output && pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (outFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        close(in[0]);
        *input = in[1];
    }
    if (output) {
        close(out[1]);
        *output = out[0];
    }
    return rc == 0 ? pid : -1;
}

// The station's CPU seconds (user + system) and peak resident memory (VmHWM, KiB) now.
struct Usage {
    double cpuS = 0;
    long peakKb = 0, rssKb = 0;
};
Usage UsageOf(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        std::vector<std::string> all;
        while (fields >> field) all.push_back(field);
        if (all.size() > 12) usage.cpuS = (std::stod(all[11]) + std::stod(all[12])) / double(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) usage.peakKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmRSS:", 0) == 0) usage.rssKb = std::atol(line.c_str() + 6);
    }
    return usage;
}

// A member of a flat JSON line, as text ("" when absent); enough for the station's own lines.
std::string Member(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t end = line.find('"', at + key.size());
    return line.substr(at + key.size(), end - at - key.size());
}

class Bench {
public:
    Bench(std::string program, fs::path folder, bool sameModems)
        : program_(std::move(program)), folder_(std::move(folder)), sameModems_(sameModems) {}
    ~Bench() { Stop(); }

    bool Start() {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "ports");
        fs::create_directories(folder_ / "payload");
        const std::string registry = (folder_ / "registry.reg").string();
        sim_ = Spawn({FENNWICK_MODEMSIM_PATH, "--arrivals", "-", "--ports-dir", (folder_ / "ports").string(), "--registry",
                      registry, "--events", (folder_ / "events.jsonl").string(), "--max-lifetime", "36000"},
                     &simInput_, nullptr, (folder_ / "sim.out").string());
        setenv("FENNWICK_PORTS_DIR", (folder_ / "ports").c_str(), 1);
        setenv("FENNWICK_REGISTRY", registry.c_str(), 1);
        setenv("FENNWICK_PAYLOAD_ROOT", (folder_ / "payload").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        std::vector<std::string> arguments = {program_, "station", "--json"};
        if (sameModems_) arguments.push_back("--again");
        station_ = Spawn(arguments, nullptr, &stationOutput_, (folder_ / "station.out").string());
        return sim_ > 0 && station_ > 0 && WaitForLine("\"type\":\"station\"", 60000);
    }

    // Plugs a new modem in at `slot`, once the simulator has unplugged the one before there.
    void Plug(int slot) {
        ++plugged_;
        const std::string name = sameModems_ ? "s" + std::to_string(slot) : "m" + std::to_string(plugged_);
        if (const auto before = slotModem_.find(SlotName(slot)); before != slotModem_.end()) WaitForLeave(before->second);
        slotModem_[SlotName(slot)] = name;
        Send("now arrive " + name + " --location " + SlotName(slot));
    }
    void Unplug(const std::string& slot) {
        ++unplugged_[slotModem_.at(slot)];
        Send("now leave " + slotModem_.at(slot));
    }

    // Reads the station's lines until `count` more places passed; calls onPass(slot) for each.
    // False when the station ended or nothing came for 5 minutes (the simulator's events say why
    // when it refused a modem: it has COM numbers for about 250 modems of their own).
    template <class OnPass>
    bool WaitForPasses(int count, OnPass onPass) {
        int seen = 0;
        while (seen < count) {
            std::string line;
            if (!NextLine(line, 300000)) {
                std::fprintf(stderr, "no modem passed for 5 minutes; see %s\n", folder_.c_str());
                return false;
            }
            if (Member(line, "type") != "place") continue;
            const std::string slot = Member(line, "place");
            const std::string state = Member(line, "state");
            std::string& last = lastState_[slot];
            if (state == "failed" && last != "failed") ++failed_;
            if (state == "passed" && last != "passed") {
                ++seen;
                ++passed_;
                last = state;
                onPass(slot);
                continue;
            }
            last = state;
        }
        return true;
    }
    int Failed() const { return failed_; }
    pid_t Station() const { return station_; }

    void Stop() {
        if (station_ > 0) {
            kill(station_, SIGINT);
            int status = 0;
            waitpid(station_, &status, 0);
            station_ = -1;
        }
        if (sim_ > 0) {
            kill(sim_, SIGTERM);
            int status = 0;
            waitpid(sim_, &status, 0);
            sim_ = -1;
        }
    }

    static std::string SlotName(int slot) { return "Slot_" + std::to_string(slot); }

private:
    // Waits (at most 10 s) until the simulator's events say that `name` left as often as it was
    // unplugged.
    void WaitForLeave(const std::string& name) {
        for (int waited = 0; waited < 10000; waited += 5) {
            std::ifstream events(folder_ / "events.jsonl");
            events.seekg(eventsRead_);
            std::string line;
            while (std::getline(events, line)) {
                if (events.eof()) break;  // a line still being written
                eventsRead_ += std::streamoff(line.size() + 1);
                if (line.find("\"event\":\"leave\"") != std::string::npos) ++left_[Member(line, "name")];
            }
            if (left_[name] >= unplugged_[name]) return;
            usleep(5000);
        }
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(simInput_, text.data(), text.size()) < 0) std::perror("write");
    }
    bool WaitForLine(const std::string& text, int timeoutMs) {
        std::string line;
        while (NextLine(line, timeoutMs))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    bool NextLine(std::string& line, int timeoutMs) {
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            pollfd wait{stationOutput_, POLLIN, 0};
            if (poll(&wait, 1, timeoutMs) <= 0) return false;
            char chunk[4096];
            const ssize_t n = read(stationOutput_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, size_t(n));
        }
    }

    std::string program_;
    fs::path folder_;
    bool sameModems_ = false;
    pid_t sim_ = -1, station_ = -1;
    int simInput_ = -1, stationOutput_ = -1;
    std::string buffer_;
    int plugged_ = 0, passed_ = 0, failed_ = 0;
    std::map<std::string, std::string> slotModem_, lastState_;
    std::map<std::string, int> left_, unplugged_;
    std::streamoff eventsRead_ = 0;
};

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::string program = FENNWICK_CLI_PATH;
    int arrivals = 100;
    bool keep = false, oneByOne = true, sameModems = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--cli" && i + 1 < argc) program = argv[++i];
        else if (argument == "--arrivals" && i + 1 < argc) arrivals = std::atoi(argv[++i]);
        else if (argument == "--keep") keep = true;
        else if (argument == "--no-one-by-one") oneByOne = false;
        else if (argument == "--same-modems") sameModems = true;
    }
    const fs::path folder = fs::temp_directory_path() / ("fennwick-station-bench-" + std::to_string(getpid()));
    Bench bench(program, folder, sameModems);
    if (!bench.Start()) {
        std::fprintf(stderr, "the station did not start; see %s\n", folder.c_str());
        return 1;
    }
    std::printf("%s station\n", program.c_str());
    auto unplug = [&](const std::string& slot) { bench.Unplug(slot); };

    // One alone.
    auto start = Clock::now();
    bench.Plug(1);
    if (!bench.WaitForPasses(1, unplug)) return 1;
    const double one = Since(start);
    // Sixteen at once.
    start = Clock::now();
    for (int slot = 1; slot <= 16; ++slot) bench.Plug(slot);
    if (!bench.WaitForPasses(16, unplug)) return 1;
    const double sixteen = Since(start);
    // Sixteen one by one (each plugged in when the one before passed).
    start = Clock::now();
    for (int k = 0; oneByOne && k < 16; ++k) {
        bench.Plug(1 + k);
        if (!bench.WaitForPasses(1, unplug)) return 1;
    }
    const double byOne = Since(start);
    std::printf("one modem          %8.1f s\n", one);
    std::printf("16 at once         %8.1f s   16/1 = %.2f   %.0f modems/hour\n", sixteen, sixteen / one, 16 * 3600.0 / sixteen);
    if (oneByOne) std::printf("16 one by one      %8.1f s   %.0f modems/hour\n", byOne, 16 * 3600.0 / byOne);
    std::fflush(stdout);

    // The stream: 16 slots kept busy until `arrivals` modems passed.
    if (arrivals <= 0) {
        bench.Stop();
        if (!keep) fs::remove_all(folder);
        return 0;
    }
    std::printf("%9s %9s %12s %14s %12s %10s\n", "updated", "wall s", "modems/h", "station CPU s", "peak MB", "RSS MB");
    start = Clock::now();
    const Usage before = UsageOf(bench.Station());
    int updated = 0;
    for (int slot = 1; slot <= 16 && slot <= arrivals; ++slot) bench.Plug(slot);
    int plugged = std::min(16, arrivals);
    const int step = std::max(1, arrivals / 10);
    while (updated < arrivals) {
        if (!bench.WaitForPasses(1, [&](const std::string& slot) {
                bench.Unplug(slot);
                if (plugged < arrivals) {
                    bench.Plug(std::stoi(slot.substr(5)));
                    ++plugged;
                }
            }))
            return 1;
        ++updated;
        if (updated % step == 0 || updated == arrivals) {
            const Usage now = UsageOf(bench.Station());
            const double wall = Since(start);
            std::printf("%9d %9.1f %12.0f %14.2f %12.1f %10.1f\n", updated, wall, updated * 3600.0 / wall,
                        now.cpuS - before.cpuS, now.peakKb / 1024.0, now.rssKb / 1024.0);
            std::fflush(stdout);
        }
    }
    std::printf("failed on the way: %d\n", bench.Failed());
    bench.Stop();
    if (!keep) fs::remove_all(folder);
    else std::fprintf(stderr, "kept %s\n", folder.c_str());
    return 0;
}
