// The console the program runs in: terminal detection, Ctrl-C, UTF-8 output, and a private port
// for a device path. Each function has one file per platform (console_posix.cpp, console_win32.cpp).
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"

namespace fennwick::cli {

// The program's arguments (without its name) as UTF-8. Windows: read wide from the system's
// command line (argv holds them in the ANSI code page, where a name outside it becomes "?").
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Sets the console up for UTF-8 output (Windows: output code page, binary standard streams so
// that lines end in "\n", and the console's own handling of escape sequences, asked for; where
// the console refuses it the output draws plain lines). Call once at start. RestoreConsole puts
// the console's code page and modes back as they were; it runs at the program's exit as well.
void PrepareConsole();
void RestoreConsole();
// Standard output is a terminal that draws in place (Windows: a console, not a pipe, a file or
// NUL, that took escape sequences).
bool StdoutIsTerminal();
// Standard input is a terminal (Windows: a console).
bool StdinIsTerminal();

// The files a name given on the command line stands for. POSIX: the name (the shell expanded
// any pattern). Windows, where the shell passes patterns as they stand: a name whose last part
// holds "*" or "?" gives the files that match it, sorted without regard to case; the name itself
// when nothing matches (so that its error names it).
std::vector<std::string> ExpandFilePattern(const std::string& name);

// The user's display language as a two-letter code ("de"); empty where the locale variables say it
// (POSIX). LanguageFromEnvironment takes it when LANG and LC_* are unset.
std::string UserInterfaceLanguage();

// The terminal's width in columns (standard output); 80 when it cannot be told.
int TerminalColumns();
// From now on a change of the terminal's size (SIGWINCH; on Windows looked at on each call) is
// noted; true once after each change.
void WatchTerminalSize();
bool TerminalResized();

// The user's state folder for log files: $XDG_STATE_HOME/fennwick, else $HOME/.local/state/fennwick
// (Windows: %LOCALAPPDATA%\fennwick); empty when none can be named.
std::string UserStateFolder();
// The local time of `when` (thread-safe).
void LocalTime(std::time_t when, std::tm& local);

// From now on Ctrl-C (SIGINT; on Windows CTRL_C_EVENT and CTRL_BREAK_EVENT) only adds 1 to the
// counter; the program looks at it on its main thread. The counter must live for the whole run.
void InstallInterruptHandler(std::atomic<int>* counter);

// From now on SIGTERM and SIGHUP (Windows: the console closed, log-off, shut-down) do not end the
// program: they store 15 (SIGTERM, log-off, shut-down) or 1 (SIGHUP, console closed) in *signal,
// which the main thread looks at. On Windows the handler then holds the system's end of the
// process back for a few seconds, so that the main thread can stop the run. The variable must live
// for the whole run.
void InstallTerminationHandler(std::atomic<int>* signal);
inline constexpr int kHangUpSignal = 1;
inline constexpr int kTerminateSignal = 15;

// Windows: the console window was closed (CTRL_CLOSE_EVENT). The system ends the process about
// 5 s later, so `action` (set by the update: remove the payload now) runs first, on the handler's
// thread, before the main thread is told (kHangUpSignal) and gets the time that is left for the
// recovery. Runs at most once; an empty function removes it. POSIX: SIGHUP leaves time for the
// whole stop, so the action is never called there.
void SetConsoleCloseAction(std::function<void()> action);
// True once the console window was closed (Windows; always false on POSIX).
bool ConsoleWasClosed();

// How many Ctrl-C, SIGTERM and SIGHUP the handlers above have caught so far.
int SignalsCaught();
// Waits until standard input has a line to read, or has ended: true. False as soon as the handlers
// have caught a signal since SignalsCaught() gave seenSignals, also one caught just before the wait
// began, on whichever thread it landed (a question must not go on waiting for an answer after a
// Ctrl-C that came while it was being printed). POSIX: standard input is unbuffered
// (PrepareConsole), so what the wait sees is what the next read gets. Windows: the console's read
// ends on Ctrl-C by itself; true at once unless such a signal came.
bool WaitForInput(int seenSignals);

// True when the port given with --port is a serial device that is there now. POSIX: the device
// path, or the link comN of the ports folder, leads to a terminal (a character device on which
// tcgetattr works; one held by another process, or one this user may not open, counts as there).
// Windows: COMn opens as a communications device, or is in use. Otherwise false with a reason that
// names the path. Opens the device for the look and sends nothing.
bool CheckSerialPort(const PortChoice& port, std::string& error);
// The one check of the ports given with --port, made by every verb that takes them (update, probe,
// recover) before it looks for a modem: CheckSerialPort on each. False with the first refusal in
// error; true when none was given.
inline bool CheckGivenPorts(const CliOptions& options, std::string& error) {
    if (options.ports.empty() && options.port) return CheckSerialPort(*options.port, error);
    for (const PortChoice& port : options.ports)
        if (!CheckSerialPort(port, error)) return false;
    return true;
}

// Makes COM<number> of this process name the device path (SetPortDevice) and port discovery answer
// that number, until RemovePinnedFolder(pin); nothing is linked or written. pin receives the port's
// name "COM<number>" (empty when nothing was pinned). False when the device does not exist.
// Windows: false with a reason (use COMn there).
bool PinDevicePath(const std::string& devicePath, int number, std::string& pin, std::string& error);
// Lines for the ports verb: where ports and the registry are looked up on this platform, and
// (POSIX) each comN link of the ports folder with its target and whether that exists.
std::vector<std::string> DescribePortPlaces();
// Gives back the port PinDevicePath pinned (nothing when pin is empty).
void RemovePinnedFolder(const std::string& pin);

}  // namespace fennwick::cli
