// The console on Windows: UTF-8 output code page, binary standard streams, a console control
// handler for Ctrl-C and Ctrl-Break.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "app/terminal/console.h"
#include "common/serial_line.h"

namespace fennwick::cli {

namespace {
std::atomic<int>* interruptCounter = nullptr;
std::atomic<int>* terminationSignal = nullptr;
constexpr DWORD kTerminationGraceMs = 4500;  // the system ends the process after about 5 s

std::atomic<int> signalsCaught{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (interruptCounter) interruptCounter->fetch_add(1);
        signalsCaught.fetch_add(1);
        return TRUE;
    }
    if (terminationSignal == nullptr) return FALSE;  // the default handling ends the program
    terminationSignal->store(event == CTRL_CLOSE_EVENT ? kHangUpSignal : kTerminateSignal);
    signalsCaught.fetch_add(1);
    // Returning ends the process; waiting here gives the main thread time to stop the run (it
    // ends the process itself when done).
    Sleep(kTerminationGraceMs);
    return TRUE;
}
SHORT lastColumns = 0;
}  // namespace

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const SHORT columns = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
        if (columns > 0) return columns;
    }
    return 80;
}

void WatchTerminalSize() { lastColumns = static_cast<SHORT>(TerminalColumns()); }

bool TerminalResized() {
    const SHORT columns = static_cast<SHORT>(TerminalColumns());
    if (columns == lastColumns) return false;
    lastColumns = columns;
    return true;
}

void LocalTime(std::time_t when, std::tm& local) { localtime_s(&local, &when); }

std::string UserStateFolder() {
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return std::string(local) + "\\fennwick";
    return "";
}

void PrepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

int SignalsCaught() { return signalsCaught.load(); }

bool WaitForInput(int seenSignals) { return signalsCaught.load() == seenSignals; }

void InstallInterruptHandler(std::atomic<int>* counter) {
    interruptCounter = counter;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void InstallTerminationHandler(std::atomic<int>* signal) {
    terminationSignal = signal;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool CheckSerialPort(const PortChoice& port, std::string& error) {
    if (!port.devicePath.empty()) {
        error = "device paths are not used on Windows (" + port.devicePath + "); give the port as COMn";
        return false;
    }
    const std::string name = "COM" + std::to_string(port.number);
    const std::string path = SerialDevicePath(port.number);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        // A COM name may lead to something that is no communications device (Wine maps COMn to
        // any file): it must be a character device whose line state can be read.
        // Wine hands out a handle of unknown type, with the last error set, for a port whose
        // mapped device is missing.
        DCB state{};
        state.DCBlength = sizeof state;
        SetLastError(NO_ERROR);
        const DWORD type = GetFileType(handle);
        const bool missing = type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
        const bool serial = type == FILE_TYPE_CHAR && GetCommState(handle, &state);
        CloseHandle(handle);
        if (missing) error = name + " does not exist (" + path + ")";
        else if (!serial) error = name + " (" + path + ") is not a serial device";
        return serial;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        error = name + " does not exist (" + path + ")";
        return false;
    }
    return true;  // there, but busy or not ours to open now: the update's own open reports it
}

bool PinDevicePath(const std::string& devicePath, int, std::string&, std::string& error) {
    error = "device paths are not used on Windows (" + devicePath + "); give the port as COMn";
    return false;
}

std::vector<std::string> DescribePortPlaces() {
    return {"Registry: HKEY_LOCAL_MACHINE (ports COMn as the system names them)"};
}

void RemovePinnedFolder(const std::string&) {}

}  // namespace fennwick::cli
