// The console on POSIX: isatty, handlers for SIGINT, SIGTERM and SIGHUP that count what they
// caught (a prompt waits for input in slices and looks at that count), and a private ports folder
// and registry file for a device path.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/cli/platform/console.h"
#include "common/environment.h"
#include "common/private_folder.h"
#include "common/serial_line.h"
#include "host/port_discovery.h"

namespace fennwick::cli {

namespace {
std::atomic<int>* interruptCounter = nullptr;
std::atomic<int>* terminationSignal = nullptr;
std::atomic<int> signalsCaught{0};
constexpr int kInputWaitSliceMs = 100;

void OnInterrupt(int) {
    if (interruptCounter) interruptCounter->fetch_add(1);
    signalsCaught.fetch_add(1);
}

std::atomic<bool> resized{false};
void OnResize(int) { resized.store(true); }

void OnTermination(int signal) {
    if (terminationSignal) terminationSignal->store(signal == SIGHUP ? kHangUpSignal : kTerminateSignal);
    signalsCaught.fetch_add(1);
}

}  // namespace

int TerminalColumns() {
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void WatchTerminalSize() {
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

bool TerminalResized() { return resized.exchange(false); }

void LocalTime(std::time_t when, std::tm& local) { localtime_r(&when, &local); }

std::string UserStateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return std::string(state) + "/fennwick";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/fennwick";
    return "";
}

namespace {

// Adds what a device's file type means for a serial port user.
std::string FileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    return "not a character device";
}
}  // namespace

void PrepareConsole() { std::setvbuf(stdin, nullptr, _IONBF, 0); }

int SignalsCaught() { return signalsCaught.load(); }

bool WaitForInput(int seenSignals) {
    for (;;) {
        if (signalsCaught.load() != seenSignals) return false;
        struct pollfd input {STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, kInputWaitSliceMs);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return signalsCaught.load() == seenSignals;
    }
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void InstallInterruptHandler(std::atomic<int>* counter) {
    interruptCounter = counter;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

void InstallTerminationHandler(std::atomic<int>* signal) {
    terminationSignal = signal;
    struct sigaction action {};
    action.sa_handler = OnTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // a blocked prompt read returns with EINTR
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A write past the file-size limit (RLIMIT_FSIZE) then fails with EFBIG and is reported like a
    // full disk, instead of the signal ending the program with its payload half written.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool CheckSerialPort(const PortChoice& port, std::string& error) {
    const std::string path = port.devicePath.empty()
                                 ? SerialDevicePath(port.number)
                                 : port.devicePath;
    const std::string named = port.devicePath.empty() ? "COM" + std::to_string(port.number) + " (" + path + ")" : path;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (port.devicePath.empty())
            error = "COM" + std::to_string(port.number) + " has no device: " + path + ": " + std::strerror(errno);
        else
            error = "the device " + path + " does not exist";
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        error = named + " is " + FileKind(info.st_mode) + ", not a serial device";
        return false;
    }
    // A character device is a serial port only when it is a terminal (/dev/null is not). The look
    // opens it without waiting for carrier and sends nothing; it takes neither the lock nor the
    // exclusive mode of the real opens.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        // Held (a terminal in exclusive mode) or not this user's to open: a serial device that
        // is there; the run's own open says who holds it or which group owns it.
        if (openError == EBUSY || openError == EACCES || openError == EPERM) return true;
        error = "cannot open " + named + ": " + std::strerror(openError);
        return false;
    }
    termios settings {};
    const bool terminal = tcgetattr(fd, &settings) == 0;
    close(fd);
    if (!terminal) {
        error = named + " is not a serial device (a character device, but not a terminal)";
        return false;
    }
    return true;
}

bool PinDevicePath(const std::string& devicePath, int number, std::string& pin, std::string& error) {
    namespace fs = std::filesystem;
    pin.clear();
    std::error_code code;
    if (!fs::exists(devicePath, code)) {
        error = "the device " + devicePath + " does not exist";
        return false;
    }
    // COM<number> of this process is the device, and port discovery answers that number.
    SetPortDevice(number, [devicePath] { return devicePath; });
    SetModemPortLocator([number] { return number; });
    pin = "COM" + std::to_string(number);
    return true;
}

std::vector<std::string> DescribePortPlaces() {
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    std::error_code statusCode;
    const fs::file_status registry = fs::status(RegistryFile(), statusCode);
    lines.push_back("Registry file: " + RegistryFile() +
                    (!fs::exists(registry) ? " (missing)" : fs::is_regular_file(registry) ? "" : " (not a regular file)"));
    lines.push_back("Ports folder:  " + PortsDir());
    std::error_code code;
    for (const auto& entry : fs::directory_iterator(PortsDir(), code)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("com", 0) != 0) continue;
        std::error_code linkCode;
        const fs::path target = fs::read_symlink(entry.path(), linkCode);
        const bool present = fs::exists(entry.path(), linkCode);
        lines.push_back("  " + name + " -> " + (target.empty() ? std::string("(not a link)") : target.string()) +
                        (present ? "" : " (missing)"));
    }
    return lines;
}

void RemovePinnedFolder(const std::string& pin) {
    if (pin.empty()) return;
    const int number = PortNumberFromName(pin.c_str());
    SetModemPortLocator(nullptr);
    SetPortDevice(number, nullptr);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void RestoreConsole() {}

std::vector<std::string> ExpandFilePattern(const std::string& name) { return {name}; }

std::string UserInterfaceLanguage() { return ""; }

void SetConsoleCloseAction(std::function<void()>) {}
bool ConsoleWasClosed() { return false; }

}  // namespace fennwick::cli
