// The test side of modem_lock_holder (POSIX): starts it with its standard input and output on
// pipes, reads its one line (bounded), and ends it by closing its input. Header only, so that the
// host and the fennwick-cli tests share it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace fennwick::testing {

class LockHolderChild {
public:
    LockHolderChild() = default;
    LockHolderChild(const LockHolderChild&) = delete;
    LockHolderChild& operator=(const LockHolderChild&) = delete;
    ~LockHolderChild() { Stop(); }

    // Starts `program` with `arguments` (and this process's environment with `environment` added)
    // and waits (at most timeoutMs, real time) for its line. False when it could not start or said
    // nothing in time; Line() has what it said.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment = {}, int timeoutMs = 20000) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** at = environ; *at; ++at) {
            const std::string variable = *at;
            bool replaced = false;
            for (const auto& [name, value] : environment) replaced = replaced || variable.rfind(name + "=", 0) == 0;
            if (!replaced) variables.push_back(variable);
        }
        for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        if (pid_ < 0) {
            close(out[0]);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (line_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            line_.append(buffer, static_cast<size_t>(got));
        }
        close(out[0]);
        if (const size_t end = line_.find('\n'); end != std::string::npos) {
            line_.resize(end);
            return true;
        }
        return false;
    }

    const std::string& Line() const { return line_; }
    long Pid() const { return static_cast<long>(pid_); }

    // Closes its input and waits for it to end (it lets its locks go). Its exit status, -1 when
    // it had to be killed or never ran.
    int Stop() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        if (pid_ <= 0) return -1;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pid_t ended = 0;
        while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd none{-1, 0, 0};
            poll(&none, 0, 10);
        }
        if (ended == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = 0;
            return -1;
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    std::string line_;
};

}  // namespace fennwick::testing
