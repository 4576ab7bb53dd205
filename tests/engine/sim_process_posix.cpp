/*
 * Runs the Linux program as a direct child process, with its folders below /tmp. Launch keeps each
 * started pid in a shared list, and Terminate reaps only pids found there; any other pid just gets
 * the signal.
 */
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tests/engine/sim_process.h"

extern char** environ;

namespace fennwick::testing::sim_process_platform {

namespace {
std::vector<pid_t> launched;  // reaped after Terminate
}

std::string MakeWorkDir() {
    char pattern[] = "/tmp/fennwick-sim-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    const char* made = mkdtemp(pattern);
    return made ? made : "/tmp";
}

void RemoveWorkDir(const std::string& linuxPath) {
    std::error_code ignored;
    // MakeWorkDir falls back to /tmp itself when it fails, and that folder must not be deleted.
    if (linuxPath != "/tmp") std::filesystem::remove_all(linuxPath, ignored);
}

std::string LocalPath(const std::string& linuxPath) { return linuxPath; }

bool Launch(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    launched.push_back(pid);
    return true;
}

void Terminate(int pid) {
    kill(pid, SIGTERM);
    for (auto it = launched.begin(); it != launched.end(); ++it) {
        if (*it == pid) {
            // The program ends within moments of SIGTERM; give it 5 s, then end it for good.
            for (int wait = 0; wait < 250; ++wait) {
                // WNOHANG gives 0 while the child still runs; 250 rounds of 20 ms make the 5 s.
                if (waitpid(pid, nullptr, WNOHANG) == pid) {
                    launched.erase(it);
                    return;
                }
                usleep(20'000);
            }
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            launched.erase(it);
            return;
        }
    }
}

std::string PortsDirForTest(const std::string& workDir) {
    std::string ports = workDir + "/ports";
    std::error_code ignored;
    std::filesystem::create_directories(ports, ignored);
    // Launch hands on environ, so programs started after this see the folder too.
    setenv("FENNWICK_PORTS_DIR", ports.c_str(), 1);
    return ports;
}

void PauseMs(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000u); }

}  // namespace fennwick::testing::sim_process_platform
