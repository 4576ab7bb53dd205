/*
 * Starts a child program with its three standard streams redirected, collects its output until
 * both streams end or the time limit passes, then reaps it and reports the result. The public
 * runners all go through Run, which differs only in whether there is an interrupt trigger and
 * whether standard output is a pseudo-terminal. SpawnChild builds the arguments and environment
 * and takes over the child's ends of the channels, while Run keeps and closes the other ends. The
 * child works in a temporary folder that lives until Run returns.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/e2e/cli/cli_process_posix.h"

extern char** environ;

namespace fennwick::testing {

namespace {

// Standard output goes to a pipe, or with `terminal` to the slave side of a pseudo-terminal (raw
// mode, so that the program's bytes arrive as written).
bool OutputChannel(bool terminal, int (&fds)[2]) {
    if (!terminal) return pipe(fds) == 0;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    const int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) return false;
    termios mode;
    tcgetattr(slave, &mode);
    // Without raw mode the terminal would turn each "\n" the program writes into "\r\n".
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    // Same layout as pipe(): index 0 is read by the parent, index 1 written by the child, so the
    // caller need not tell the two apart.
    fds[0] = master;
    fds[1] = slave;
    return true;
}

// An empty trigger means that no SIGINT is sent. Failures before the child runs return with
// exitCode still at -1.
ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments,
                  const Environment& environment, const std::string& input, int timeoutMs,
                  const std::string& trigger, bool terminal = false) {
    ProgramResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || !OutputChannel(terminal, outPipe) || pipe(errPipe) != 0) return result;

    const WorkingFolder folder;
    const pid_t pid = SpawnChild(program, arguments, environment, folder.Path(), inPipe, outPipe, errPipe);
    // SpawnChild has closed the child's ends even on failure, so only the parent's three are left
    // to close.
    if (pid < 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "cannot start " + program;
        return result;
    }
    // A child may exit without reading its input; the write would then end the whole test process
    // with SIGPIPE instead of just failing.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) (void)!write(inPipe[1], input.data(), input.size());
    // Gives the child end of file on its standard input.
    close(inPipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true, errOpen = true;
    size_t triggerFrom = 0;
    // Runs until both streams have ended, not until the child exits, so that output still waiting
    // in a pipe is read.
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        // Waits 100 ms at most per round, or less near the deadline: with 30 ms left it waits 30.
        poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 100)));
        char buffer[4096];
        // POLLHUP can come while unread bytes remain, so reading goes on until read returns no
        // more.
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(outPipe[0], buffer, sizeof buffer);  // a terminal ends with EIO
            if (n > 0) result.out.append(buffer, static_cast<size_t>(n)); else outOpen = false;
        }
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
            if (n > 0) result.err.append(buffer, static_cast<size_t>(n)); else errOpen = false;
        }
        if (!trigger.empty()) {
            // "A||B": the first interrupt follows A, every later one B.
            const size_t split = trigger.find("||");
            const std::string now = split == std::string::npos ? trigger
                                    : result.interruptsSent == 0 ? trigger.substr(0, split)
                                                               : trigger.substr(split + 2);
            // The search covers all output since the last interrupt, so a trigger split over two
            // reads is still found. With "A||B", a B that arrives in the same read as A is
            // skipped, because triggerFrom moves to the end of what was collected.
            const size_t at = result.out.find(now, triggerFrom);
            if (at != std::string::npos) {
                if (kill(pid, SIGINT) == 0) ++result.interruptsSent;
                triggerFrom = result.out.size();  // the next interrupt needs the trigger again
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal, or killed at the limit, keeps the -1.
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    // Only after waitpid, when the child can no longer add files to the folder.
    result.left = folder.CheckedEntries(program);
    result.out = StripCr(result.out);
    result.err = StripCr(result.err);
    return result;
}

}  // namespace

void SetProcessVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

// Returns the child's process id, or -1 when it could not be started. In both cases in[0], out[1]
// and err[1] are closed on return, and the caller still owns the other three.
pid_t SpawnChild(const std::string& program, const std::vector<std::string>& arguments,
                 const Environment& environment, const std::string& folder, const int (&in)[2], const int (&out)[2],
                 const int (&err)[2]) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        const char* equals = std::strchr(*entry, '=');
        if (equals) variables[std::string(static_cast<const char*>(*entry), equals)] = equals + 1;
    }
    // A map holds each name once, so a value given here replaces the inherited one instead of
    // standing beside it.
    for (const auto& [name, value] : environment) variables[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once envText is complete; a later push_back could move the strings
    // and leave them dangling. argText below follows the same order.
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The closes must come after the dup2 actions, which need these descriptors. A child that kept
    // in[1] open would never see the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned =
        folder.empty() ? -1 : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While the parent held a write end open, its reads would never report the end of the stream.
    close(out[1]);
    close(err[1]);
    return spawned == 0 ? pid : -1;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const Environment& environment, const std::string& input, int timeoutMs) {
    return Run(program, arguments, environment, input, timeoutMs, "");
}

ProgramResult RunProgramOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                                   const Environment& environment, const std::string& input, int timeoutMs) {
    return Run(program, arguments, environment, input, timeoutMs, "", true);
}

bool RunProgramWithInterrupt(const std::string& program, const std::vector<std::string>& arguments,
                             const Environment& environment, const std::string& input,
                             const std::string& trigger, int timeoutMs, ProgramResult& result) {
    // The result is filled in either way, so the caller can show the output when no interrupt was
    // sent.
    result = Run(program, arguments, environment, input, timeoutMs, trigger);
    return result.interruptsSent > 0;
}

}  // namespace fennwick::testing
