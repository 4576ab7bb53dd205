// Child processes for the tests of StopProcessByName: started from a copy of the sleeper program
// under a chosen file name, watched, and stopped by the test if still running at the end.
#pragma once

#include <string>

namespace fennwick::testing {

// The sleeper program next to the running test executable.
std::string SleeperProgramPath();

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // ends the child if it still runs, and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program at `program` with one argument. False when it could not start.
    bool Start(const std::string& program, const std::string& argument = "60");
    // Waits at most timeoutMs (real time) for the child to end. True when it has ended.
    bool WaitEnded(int timeoutMs);
    // After WaitEnded returned true: whether it ended the way StopProcessByName ends a program
    // (Windows: exit code 0; POSIX: SIGKILL), and a description of how it ended for messages.
    bool EndedAsStopped() const { return stopped_; }
    // After WaitEnded returned true: the exit code of a child that ended by itself, else -1.
    int ExitCode() const { return exitCode_; }
    const std::string& HowEnded() const { return how_; }

private:
    long long id_ = 0;    // process id
    void* handle_ = nullptr;  // Windows process handle
    bool ended_ = false;
    bool stopped_ = false;
    int exitCode_ = -1;
    std::string how_;
};

}  // namespace fennwick::testing
