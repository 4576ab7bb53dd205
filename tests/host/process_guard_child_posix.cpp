/*
 * Starts a child with posix_spawn, polls for its end, and kills it if it outlives its object.
 * Start records the pid that WaitEnded and the destructor use. Once ended_ is set the pid has been
 * reaped and must not be signalled or waited for again, since the system may reuse it.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/host/process_guard_child.h"

extern char** environ;

namespace fennwick::testing {

std::string SleeperProgramPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "process_guard_sleeper").string();
}

ChildProcess::~ChildProcess() {
    if (id_ > 0 && !ended_) {
        kill(static_cast<pid_t>(id_), SIGKILL);
        int status = 0;
        waitpid(static_cast<pid_t>(id_), &status, 0);
    }
}

bool ChildProcess::Start(const std::string& program, const std::string& argument) {
    // argv[0] is the full program path, which the sleeper hands to StopProcessByName in its
    // stop-self mode.
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    id_ = pid;
    return true;
}

bool ChildProcess::WaitEnded(int timeoutMs) {
    if (ended_) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, which leaves the deadline to this loop.
        pid_t done = waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
        if (done == static_cast<pid_t>(id_)) {
            ended_ = true;
            stopped_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            how_ = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                       : "exit code " + std::to_string(WEXITSTATUS(status));
            return true;
        }
        // Tested after the poll, so a timeout of 0 still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace fennwick::testing
