#include "sim/arrivals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/private_folder.h"
#include "common/serial_line.h"
#include "sim/arrival_script.h"
#include "sim/pty_device.h"
#include "sim/registry_text.h"
#include "sim/sim_options.h"
#include "sim/transcript.h"

extern char** environ;

namespace fennwick::sim {

namespace {

// A modem asked to leave that has not ended after this long is killed (and its port and registry
// entry removed here).
constexpr uint64_t kStopLimitMs = 5000;
constexpr int kFirstCom = 5;
constexpr int kLastCom = 255;

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Options that the arrivals program decides for every modem, and why a script may not give them.
const std::map<std::string, std::string>& PerModemOnly() {
    static const std::map<std::string, std::string> options = {
        {"--com", "is given per modem, after its name in the script"},
        {"--instance", "is given per modem, after its name in the script"},
        {"--location", "is given per modem, after its name in the script"},
        {"--imei", "is given per modem, after its name in the script"},
        {"--ready-file", "is kept by the arrivals program for each modem"},
        {"--pid-file", "is kept by the arrivals program for each modem"},
        {"--transcript", "is set per modem by --modem-dir"},
        {"--store-dir", "is set per modem by --modem-dir"},
        {"--version", "is not a modem's option (its software version is --software-version TEXT)"},
        {"--wine-registry", "mirrors the keys of one modem only and is not offered with --arrivals"},
    };
    return options;
}

const std::map<std::string, std::string>& SharedOnly() {
    static const std::map<std::string, std::string> options = {
        {"--ports-dir", "is shared by every modem: give it before the arrivals, not after a modem's name"},
        {"--registry", "is shared by every modem: give it before the arrivals, not after a modem's name"},
        {"--no-registry", "is shared by every modem: give it before the arrivals, not after a modem's name"},
        {"--ready-file", "is kept by the arrivals program for each modem"},
        {"--pid-file", "is kept by the arrivals program for each modem"},
        {"--transcript", "is set per modem by --modem-dir"},
        {"--store-dir", "is set per modem by --modem-dir"},
        {"--wine-registry", "mirrors the keys of one modem only and is not offered with --arrivals"},
        {"--version", "is not a modem's option (its software version is --software-version TEXT)"},
    };
    return options;
}

bool Refused(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& table,
             std::string& error) {
    for (const std::string& argument : arguments) {
        auto it = table.find(argument);
        if (it != table.end()) {
            error = argument + " " + it->second;
            return true;
        }
    }
    return false;
}

bool ParseModemOptions(const std::vector<std::string>& arguments, SimOptions& options, std::string& error) {
    std::vector<const char*> argv{"fennwick-modemsim"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

bool ReadFile(const std::string& path, std::string& content) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    std::fclose(file);
    return true;
}

std::string LinkTarget(const std::string& link) {
    char target[512] = {};
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

struct Modem {
    enum class State { Starting, Plugged, Leaving };
    std::string name;
    State state = State::Starting;
    pid_t pid = -1;
    int out = -1;              // its standard output: the ready line comes when it serves
    std::string outText;
    bool leaveAsked = false;   // a departure that came while it was starting
    std::string leaveReason;   // "unplugged" or "stopped"
    uint64_t leaveSinceMs = 0;
    SimOptions options;        // what it runs with (its identity)
    std::string device;        // the device its port link named when it was plugged in
    std::string transcript, store;
};

class Arrivals {
public:
    int Run(int argc, const char* const* argv, int stopFd);

private:
    uint64_t Now() const {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start_)
                                         .count());
    }
    void Event(const std::string& name, const std::string& fields);
    void Say(const std::string& text);
    // The whole option list of the next arrival of `step.name`; false with a reason.
    bool ModemArguments(const ArrivalStep& step, std::vector<std::string>& arguments, SimOptions& options,
                        std::string& error);
    void RunDueSteps();
    void Refuse(const ArrivalStep& step, const std::string& why);
    void Arrive(const ArrivalStep& step);
    void Unplug(Modem& modem, const char* reason);
    void ReadOutput(Modem& modem);
    void Plugged(Modem& modem);
    void Reap();
    void Gone(Modem& modem, int status);
    void ReadInput();

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::string self_;
    std::vector<std::string> common_;
    SimOptions base_;
    std::string modemDir_;
    Transcript events_;
    std::deque<ArrivalStep> pending_;
    int input_ = -1;  // standard input while the script is read from it
    std::string inputText_;
    int inputLine_ = 0;
    std::map<std::string, std::unique_ptr<Modem>> modems_;  // by name, while running
    std::map<std::string, int> index_;                      // name -> k, in the order of first arrival
    std::map<std::string, int> coms_;                       // name -> the COM number it was given
    std::map<std::string, int> plugs_;                      // name -> arrivals so far
    bool ending_ = false;
};

void Arrivals::Event(const std::string& name, const std::string& fields) {
    events_.Write(Now(), "event", JsonText("event", name) + (fields.empty() ? "" : "," + fields));
}

void Arrivals::Say(const std::string& text) {
    std::printf("fennwick-modemsim: %s\n", text.c_str());
    std::fflush(stdout);
}

bool Arrivals::ModemArguments(const ArrivalStep& step, std::vector<std::string>& arguments, SimOptions& options,
                              std::string& error) {
    if (Refused(step.arguments, SharedOnly(), error)) return false;
    const int k = index_.count(step.name) ? index_.at(step.name) : static_cast<int>(index_.size()) + 1;
    int com = 0;
    if (auto it = coms_.find(step.name); it != coms_.end()) {
        com = it->second;
    } else {
        std::set<int> taken;
        for (const auto& [name, number] : coms_) taken.insert(number);
        for (const auto& [name, modem] : modems_) taken.insert(modem->options.com);
        for (com = kFirstCom; com <= kLastCom && taken.count(com); ++com) {
        }
        if (com > kLastCom) {
            error = "no COM number is left for " + step.name;
            return false;
        }
    }
    arguments = common_;
    arguments.insert(arguments.end(), {"--ports-dir", base_.portsDir});
    if (base_.registryFile.empty()) {
        arguments.push_back("--no-registry");
    } else {
        arguments.insert(arguments.end(), {"--registry", base_.registryFile});
    }
    arguments.insert(arguments.end(), {"--com", std::to_string(com), "--instance", ArrivalInstance(step.name),
                                       "--location", ArrivalLocation(k), "--imei", ArrivalImei(k)});
    arguments.insert(arguments.end(), step.arguments.begin(), step.arguments.end());
    return ParseModemOptions(arguments, options, error);
}

void Arrivals::Refuse(const ArrivalStep& step, const std::string& why) {
    std::string fields = JsonText("name", step.name) + "," + JsonText("message", why);
    if (step.line) fields += "," + JsonNumber("line", step.line);
    Event("refused", fields);
    std::fprintf(stderr, "fennwick-modemsim: %s%s\n", step.line ? ("line " + std::to_string(step.line) + ": ").c_str() : "",
                 why.c_str());
}

void Arrivals::Arrive(const ArrivalStep& step) {
    std::vector<std::string> arguments;
    SimOptions options;
    std::string error;
    if (!ModemArguments(step, arguments, options, error)) return Refuse(step, step.name + ": " + error);
    for (const auto& [name, other] : modems_) {
        const SimOptions& o = other->options;
        if (o.com == options.com) return Refuse(step, step.name + ": COM" + std::to_string(o.com) + " is " + name + "'s");
        if (Lower(o.instance) == Lower(options.instance)) return Refuse(step, step.name + ": its instance is " + name + "'s");
        if (o.location == options.location)
            return Refuse(step, step.name + ": the place " + o.location + " holds " + name + " already");
    }
    auto modem = std::make_unique<Modem>();
    modem->name = step.name;
    modem->options = options;
    const int plug = ++plugs_[step.name];
    if (!modemDir_.empty()) {
        const std::string folder = modemDir_ + "/" + step.name;
        if (!MakeFolders(folder)) return Refuse(step, "cannot make the folder " + folder);
        modem->transcript = folder + "/transcript-" + std::to_string(plug) + ".jsonl";
        modem->store = folder + "/store";
        arguments.insert(arguments.end(), {"--transcript", modem->transcript, "--store-dir", modem->store});
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return Refuse(step, std::string("pipe: ") + std::strerror(errno));
    std::vector<char*> argv{const_cast<char*>(self_.c_str())};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return Refuse(step, "cannot start a modem: " + std::string(std::strerror(rc)));
    }
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    modem->pid = pid;
    modem->out = pipeFds[0];
    index_.emplace(step.name, static_cast<int>(index_.size()) + 1);
    coms_[step.name] = options.com;
    modems_[step.name] = std::move(modem);
}

void Arrivals::Unplug(Modem& modem, const char* reason) {
    modem.leaveReason = reason;
    if (modem.state == Modem::State::Starting && std::strcmp(reason, "unplugged") == 0) {
        modem.leaveAsked = true;  // it leaves once it is plugged in
        return;
    }
    if (modem.state == Modem::State::Leaving) return;
    kill(modem.pid, SIGTERM);
    modem.state = Modem::State::Leaving;
    modem.leaveSinceMs = Now();
}

void Arrivals::Plugged(Modem& modem) {
    modem.state = Modem::State::Plugged;
    const SimOptions& o = modem.options;
    const std::string device = LinkTarget(o.portsDir + "/" + PortLinkName(o.com));
    modem.device = device;
    std::string fields = JsonText("name", modem.name) + "," + JsonNumber("com", o.com) + "," +
                         JsonText("device", device) + "," + JsonText("instance", o.instance) + "," +
                         JsonText("location", o.location) + "," + JsonText("imei", o.imei) + "," +
                         JsonNumber("pid", modem.pid);
    if (!modem.transcript.empty())
        fields += "," + JsonText("transcript", modem.transcript) + "," + JsonText("store", modem.store);
    Event("arrive", fields);
    Say(modem.name + " is plugged in: COM" + std::to_string(o.com) + " (" + device + ") at " + o.location +
        ", IMEI " + o.imei);
    if (modem.leaveAsked) Unplug(modem, "unplugged");
}

void Arrivals::ReadOutput(Modem& modem) {
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(modem.out, buffer, sizeof buffer);
        if (n > 0) {
            modem.outText.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {  // it has ended (or closed its output): Reap takes it
            close(modem.out);
            modem.out = -1;
        }
        break;
    }
    // The ready line comes once its port is served and its registry entry written.
    if (modem.state == Modem::State::Starting && modem.outText.find('\n') != std::string::npos) Plugged(modem);
}

void Arrivals::Gone(Modem& modem, int status) {
    const SimOptions& o = modem.options;
    const bool cleanEnd = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!cleanEnd && modem.state != Modem::State::Starting) {
        // It could not take its port and registry entry away itself.
        if (!o.registryFile.empty()) {
            std::string error;
            RegistryState state{o.service, o.instance, false, o.com, o.location};
            if (!MergeIntoRegistryFile(o.registryFile, state, error))
                std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
        }
        std::vector<int> coms = o.reenumComs;
        coms.push_back(o.com);
        for (int com : coms) {
            const std::string link = o.portsDir + "/" + PortLinkName(com);
            const std::string target = LinkTarget(link);
            // Its own link: to the device it was plugged in with (whoever has that number now), or
            // to a device that is gone (after a re-enumeration under another number).
            struct stat info{};
            if (!target.empty() && (target == modem.device || stat(target.c_str(), &info) != 0)) unlink(link.c_str());
        }
    }
    std::string fields = JsonText("name", modem.name) + "," + JsonNumber("com", o.com);
    if (!cleanEnd)
        fields += "," + JsonNumber(WIFSIGNALED(status) ? "signal" : "status",
                                   WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    if (modem.state == Modem::State::Starting) {
        if (!modem.leaveReason.empty()) return;  // stopped before it served: it never arrived
        Event("failed", fields);
        std::fprintf(stderr, "fennwick-modemsim: %s ended before it was plugged in\n", modem.name.c_str());
        return;
    }
    const std::string reason = modem.state == Modem::State::Leaving ? modem.leaveReason : "ended";
    Event("leave", fields + "," + JsonText("reason", reason));
    Say(modem.name + " is unplugged (" + reason + ")");
}

void Arrivals::Reap() {
    for (auto it = modems_.begin(); it != modems_.end();) {
        Modem& modem = *it->second;
        int status = 0;
        const pid_t done = waitpid(modem.pid, &status, WNOHANG);
        if (done == modem.pid) {
            if (modem.out >= 0) close(modem.out);
            Gone(modem, status);
            it = modems_.erase(it);
            continue;
        }
        if (modem.state == Modem::State::Leaving && Now() - modem.leaveSinceMs > kStopLimitMs) kill(modem.pid, SIGKILL);
        ++it;
    }
}

void Arrivals::RunDueSteps() {
    while (!pending_.empty() && !ending_) {
        const ArrivalStep& step = pending_.front();
        if (step.atMs && *step.atMs > Now()) return;
        auto it = modems_.find(step.name);
        if (step.kind == ArrivalStep::Kind::End) {
            ending_ = true;
        } else if (step.kind == ArrivalStep::Kind::Arrive) {
            if (it != modems_.end() && it->second->state == Modem::State::Leaving) return;  // back once it is gone
            if (it != modems_.end())
                Refuse(step, step.name + " is plugged in already");
            else
                Arrive(step);
        } else if (it == modems_.end() || it->second->state == Modem::State::Leaving ||
                   it->second->leaveAsked) {
            Refuse(step, step.name + " is not plugged in");
        } else {
            Unplug(*it->second, "unplugged");
        }
        pending_.pop_front();
    }
}

void Arrivals::ReadInput() {
    char buffer[4096];
    const ssize_t n = read(input_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        input_ = -1;  // the end of the script; the modems stay as they are
        return;
    }
    inputText_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = inputText_.find('\n')) != std::string::npos) {
        const std::string line = inputText_.substr(0, end);
        inputText_.erase(0, end + 1);
        ++inputLine_;
        ArrivalStep step;
        bool isStep = false;
        std::string error;
        if (!ParseArrivalLine(line, step, isStep, error)) {
            step.line = inputLine_;
            Refuse(step, error);
            continue;
        }
        if (!isStep) continue;
        step.line = inputLine_;
        pending_.push_back(std::move(step));
    }
}

int Arrivals::Run(int argc, const char* const* argv, int stopFd) {
    std::string scriptPath, eventsPath;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        std::string* value = option == "--arrivals"  ? &scriptPath
                             : option == "--events"  ? &eventsPath
                             : option == "--modem-dir" ? &modemDir_
                                                      : nullptr;
        if (value) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fennwick-modemsim: %s needs a value\n", option.c_str());
                return 2;
            }
            *value = argv[++i];
        } else if (option == "--help" || option == "-h") {
            help = true;
        } else {
            common_.push_back(option);
        }
    }
    if (help) {
        std::fputs(UsageText(), stdout);
        std::fputs(ArrivalsUsageText(), stdout);
        return 0;
    }
    std::string error;
    if (Refused(common_, PerModemOnly(), error) || !ParseModemOptions(common_, base_, error)) {
        std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
        return 2;
    }
    if (scriptPath.empty()) {
        std::fprintf(stderr, "fennwick-modemsim: --arrivals needs a script file (or - for standard input)\n");
        return 2;
    }
    if (scriptPath == "-") {
        input_ = 0;  // read once each time poll() finds it readable (a terminal's flags stay as they are)
    } else {
        std::string text;
        std::vector<ArrivalStep> steps;
        if (!ReadFile(scriptPath, text)) {
            std::fprintf(stderr, "fennwick-modemsim: cannot read the arrivals script %s\n", scriptPath.c_str());
            return 2;
        }
        if (!ParseArrivalScript(text, steps, error)) {
            std::fprintf(stderr, "fennwick-modemsim: %s: %s\n", scriptPath.c_str(), error.c_str());
            return 2;
        }
        // Every modem's options are checked before the first one is plugged in.
        for (const ArrivalStep& step : steps) {
            std::vector<std::string> arguments;
            SimOptions options;
            if (step.kind == ArrivalStep::Kind::Arrive && !ModemArguments(step, arguments, options, error)) {
                std::fprintf(stderr, "fennwick-modemsim: %s: line %d: %s: %s\n", scriptPath.c_str(), step.line,
                             step.name.c_str(), error.c_str());
                return 2;
            }
        }
        pending_.assign(steps.begin(), steps.end());
    }
    if (!base_.privateFolder.empty() && !EnsurePrivateFolder(base_.privateFolder, error)) {
        std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
        return 2;
    }
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "fennwick-modemsim: cannot find its own program (/proc/self/exe)\n");
        return 1;
    }
    self_.assign(self, static_cast<size_t>(length));
    if (!events_.Open(eventsPath)) {
        std::fprintf(stderr, "fennwick-modemsim: cannot write the events file %s\n", eventsPath.c_str());
        return 1;
    }
    if (!MakeFolders(base_.portsDir)) {
        std::fprintf(stderr, "fennwick-modemsim: cannot make the ports folder %s\n", base_.portsDir.c_str());
        return 1;
    }
    Event("start", JsonNumber("pid", getpid()) + "," + JsonText("ports_dir", base_.portsDir) + "," +
                       JsonText("registry", base_.registryFile));
    Say("arrivals from " + (scriptPath == "-" ? std::string("standard input") : scriptPath) + "; ports folder " +
        base_.portsDir + (base_.registryFile.empty() ? "" : ", registry " + base_.registryFile) +
        ". Ctrl-C or kill " + std::to_string(getpid()) + " ends it.");

    const char* reason = "end";
    bool stopping = false;
    while (true) {
        if (!stopping && base_.maxLifetimeS && Now() >= uint64_t(base_.maxLifetimeS) * 1000) {
            std::fprintf(stderr, "fennwick-modemsim: ending by itself: its lifetime of %u s (--max-lifetime) has passed\n",
                         static_cast<unsigned>(base_.maxLifetimeS));
            reason = "lifetime";
            stopping = true;
        }
        RunDueSteps();
        if (ending_ || stopping) {
            for (auto& [name, modem] : modems_) Unplug(*modem, "stopped");
            if (modems_.empty()) break;
        }
        std::vector<pollfd> fds{{stopFd, POLLIN, 0}};
        const bool readingInput = input_ >= 0 && !stopping && !ending_;
        if (readingInput) fds.push_back({input_, POLLIN, 0});
        std::vector<Modem*> watched;
        for (auto& [name, modem] : modems_) {
            if (modem->out < 0) continue;
            fds.push_back({modem->out, POLLIN, 0});
            watched.push_back(modem.get());
        }
        int timeout = 50;
        if (!pending_.empty() && pending_.front().atMs) {
            const uint64_t now = Now(), due = *pending_.front().atMs;
            timeout = static_cast<int>(std::min<uint64_t>(timeout, due > now ? due - now : 0));
        }
        for (auto& [name, modem] : modems_)
            if (modem->out < 0 || modem->state == Modem::State::Leaving) timeout = std::min(timeout, 5);
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (fds[0].revents & POLLIN) {
                reason = "signal";
                stopping = true;
            }
            size_t next = 1;
            if (readingInput) {
                if (fds[next].revents && !stopping) ReadInput();
                ++next;
            }
            for (Modem* modem : watched) {
                if (fds[next].revents) ReadOutput(*modem);
                ++next;
            }
        }
        Reap();
    }
    Event("exit", JsonText("reason", reason));
    Say("arrivals ended (" + std::string(reason) + ")");
    return 0;
}

}  // namespace

bool WantsArrivals(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--arrivals") == 0) return true;
    return false;
}

const char* ArrivalsUsageText() {
    return "Modems plugged in and unplugged by a script (one process for all of them):\n"
           "  --arrivals FILE   the script, one step per line (- reads it from standard input as it comes):\n"
           "                      <time> arrive NAME [options of that modem]\n"
           "                      <time> leave NAME\n"
           "                      <time> end          (every modem leaves, the program ends)\n"
           "                    <time>: now, 250 or 250ms, 2s or 1.5s since the start; '#' starts a comment.\n"
           "                    The k-th modem gets COM5 and up, place Port_#000k.Hub_#0002, its own\n"
           "                    instance and IMEI, unless its options say otherwise (--com, --location,\n"
           "                    --instance, --imei). Options before the script's modems apply to all.\n"
           "  --events FILE     JSON lines: start, arrive, leave, refused, failed, exit\n"
           "  --modem-dir DIR   each modem's transcript (DIR/NAME/transcript-N.jsonl for its N-th\n"
           "                    arrival) and store folder (DIR/NAME/store)\n";
}

int RunArrivals(int argc, const char* const* argv, int stopFd) {
    Arrivals arrivals;
    return arrivals.Run(argc, argv, stopFd);
}

}  // namespace fennwick::sim
