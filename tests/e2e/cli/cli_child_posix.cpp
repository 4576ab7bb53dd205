/*
 * Runs a child over three pipes while the test goes on. Collect does all the reading: it appends
 * what has arrived to the result and closes a stream at its end. WaitForOutput and Finish call it
 * in slices of at most 50 ms until their deadline. Finish reads both streams to their end before
 * it waits for the process, since a child blocked on a full pipe would not end. Once the child is
 * reaped its pid is set to -1, so it is not signalled or waited for again.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_process_posix.h"

namespace fennwick::testing {

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                           const Environment& environment) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return;
    program_ = program;
    const pid_t pid = SpawnChild(program, arguments, environment, folder_.Path(), inPipe, outPipe, errPipe);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    // Writing to a child that has ended then fails with EPIPE instead of killing the test program.
    // This holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    if (pid > 0) pid_ = pid;
}

ChildProgram::~ChildProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaped here, before the members are destroyed, so the child is gone when its working
        // folder is.
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
}

void ChildProgram::Collect(int waitMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        // A hang-up without data counts too: read then returns 0, which closes the stream below.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        std::string& text = i == 0 ? result_.out : result_.err;
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else {
            close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        }
    }
}

bool ChildProgram::WaitForOutput(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches all output so far, so a text split over two reads is found, and one printed before
    // the call counts at once.
    while (result_.out.find(text) == std::string::npos) {
        if (out_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        Collect(50);
    }
    return true;
}

void ChildProgram::Write(const std::string& text) {
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
}

void ChildProgram::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

bool ChildProgram::Signal(int number) { return pid_ > 0 && kill(pid_, number) == 0; }

ProgramResult ChildProgram::Finish(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_ >= 0 || err_ >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            result_.timedOut = true;
            break;
        }
        // Only the open streams are watched (a closed one is skipped by poll as fd -1).
        Collect(50);
    }
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        // A child ended by a signal or by the timeout has no exit code of its own and gets -1.
        result_.exitCode = (!result_.timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    ProgramResult result = result_;
    result.left = pid_ < 0 ? folder_.CheckedEntries(program_) : folder_.Entries();
    result.out = StripCr(result.out);
    result.err = StripCr(result.err);
    return result;
}

}  // namespace fennwick::testing
