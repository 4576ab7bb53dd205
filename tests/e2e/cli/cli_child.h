// A child process the test talks to while it runs (POSIX): its standard input stays open until
// closed, its output is collected as it comes, and it can be sent a signal. For the cases that
// need two programs at once or a real signal at a chosen moment; RunProgram (cli_process.h) covers
// the rest.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/e2e/cli/cli_process.h"

namespace fennwick::testing {

class ChildProgram {
public:
    // Starts program with arguments and the parent's environment plus `environment`.
    ChildProgram(const std::string& program, const std::vector<std::string>& arguments, const Environment& environment);
    // Kills a child that is still running.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Waits (at most timeoutMs real milliseconds) until standard output holds text; false when the
    // program ended or the time ran out first.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    void Write(const std::string& text);
    void CloseInput();
    bool Signal(int signal);
    // Waits at most timeoutMs for the end (then kills it, timedOut set) and returns what it did,
    // with what it left in its working folder (checked as RunProgram does once it has ended).
    ProgramResult Finish(int timeoutMs);

private:
    void Collect(int waitMs);

    WorkingFolder folder_;  // made before the start, removed after the child is gone
    std::string program_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    ProgramResult result_;
};

}  // namespace fennwick::testing
