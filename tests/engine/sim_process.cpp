/*
 * Runs the simulated modem as a separate process and follows it only through files in a private
 * work folder. Start launches it and polls until the ready and pid files can be read; Stop ends it
 * and waits for the pid file to go. A positive pid_ marks a process to stop.
 */
#include "tests/engine/sim_process.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace fennwick::testing {

namespace platform = sim_process_platform;

namespace {

// Paths are kept in Linux form and translated only when a file is opened. On failure, content is
// left untouched.
bool ReadFile(const std::string& linuxPath, std::string& content) {
    std::ifstream in(platform::LocalPath(linuxPath), std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    content = all.str();
    return true;
}

}  // namespace

SimProcess::SimProcess() : workDir_(platform::MakeWorkDir()) {}

SimProcess::~SimProcess() {
    // Must come before the folder is removed, because Stop watches the pid file inside it.
    Stop();
    platform::RemoveWorkDir(workDir_);
}

std::string SimProcess::ProgramPath() {
    const char* given = std::getenv("FENNWICK_MODEMSIM");
    return (given && *given) ? given : FENNWICK_MODEMSIM_DEFAULT;
}

bool SimProcess::ProgramExists() {
    std::ifstream in(platform::LocalPath(ProgramPath()), std::ios::binary);
    return static_cast<bool>(in);
}

// Returns an empty string on success, otherwise the reason as text.
std::string SimProcess::Start(const std::string& portsDir, int com, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {ProgramPath(),
                                     "--com", std::to_string(com),
                                     "--ports-dir", portsDir,
                                     "--ready-file", workDir_ + "/ready",
                                     "--pid-file", workDir_ + "/pid",
                                     "--transcript", workDir_ + "/transcript.jsonl",
                                     "--no-registry",
                                     "--max-lifetime", "120"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!platform::Launch(argv)) return "could not start " + ProgramPath();
    std::string ready;
    // 750 waits of 20 ms make the 15 s named in the message below.
    for (int wait = 0; wait < 750; ++wait) {
        std::string pid;
        if (ReadFile(workDir_ + "/ready", ready) && !ready.empty() && ReadFile(workDir_ + "/pid", pid)) {
            // atoi gives 0 for text that is not a number, which the next line reports.
            pid_ = std::atoi(pid.c_str());
            return pid_ > 0 ? "" : "unreadable pid file";
        }
        platform::PauseMs(20);
    }
    return "the simulated modem did not get ready within 15 s";
}

void SimProcess::Stop() {
    if (pid_ <= 0) return;
    platform::Terminate(pid_);
    std::string pid;
    // Waits at most 250 * 20 ms = 5 s.
    for (int wait = 0; wait < 250 && ReadFile(workDir_ + "/pid", pid); ++wait) platform::PauseMs(20);
    pid_ = 0;
}

std::string SimProcess::Transcript() const {
    std::string content;
    ReadFile(workDir_ + "/transcript.jsonl", content);
    return content;
}

std::vector<std::string> SimProcess::ReceivedCommands() const {
    std::vector<std::string> commands;
    std::istringstream lines(Transcript());
    // The second alternative steps over escaped characters, so a quote inside a command does not
    // end it. The escapes stay in the result: "cmd":"A\"B" gives A\"B.
    const std::regex rx(R"re("dir":"rx","cmd":"((?:[^"\\]|\\.)*)")re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, rx)) commands.push_back(match[1]);
    }
    return commands;
}

}  // namespace fennwick::testing
