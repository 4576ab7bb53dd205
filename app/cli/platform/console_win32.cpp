// The console on Windows: UTF-8 output code page and escape sequences (both put back at exit),
// binary standard streams, wide command line, a console control handler for Ctrl-C, Ctrl-Break
// and the end of the console or the session.
#include "app/cli/platform/console_win32.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app/cli/platform/console.h"
#include "common/serial_line.h"
#include "common/utf8_path.h"

namespace fennwick::cli {

namespace {
std::atomic<int>* interruptCounter = nullptr;
std::atomic<int>* terminationSignal = nullptr;
constexpr DWORD kTerminationGraceMs = 4500;  // the system ends the process after about 5 s

std::atomic<int> signalsCaught{0};
std::atomic<bool> consoleClosed{false};

std::mutex closeActionMutex;
std::function<void()> closeAction;

// The console as PrepareConsole found it.
struct SavedConsole {
    bool saved = false;
    UINT outputCodePage = 0;
    HANDLE output = INVALID_HANDLE_VALUE;
    DWORD outputMode = 0;
    bool outputIsConsole = false;
    HANDLE error = INVALID_HANDLE_VALUE;
    DWORD errorMode = 0;
    bool errorIsConsole = false;
};
SavedConsole savedConsole;
bool stdoutDraws = false;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (interruptCounter) interruptCounter->fetch_add(1);
        signalsCaught.fetch_add(1);
        return TRUE;
    }
    if (terminationSignal == nullptr) return FALSE;  // the default handling ends the program
    const ULONGLONG start = GetTickCount64();
    if (event == CTRL_CLOSE_EVENT) {
        OnConsoleClosed();
    } else {
        terminationSignal->store(kTerminateSignal);
        signalsCaught.fetch_add(1);
    }
    // Returning ends the process; waiting here gives the main thread what is left of the system's
    // few seconds to stop the run (it ends the process itself when done).
    const ULONGLONG spent = GetTickCount64() - start;
    if (spent < kTerminationGraceMs) Sleep(static_cast<DWORD>(kTerminationGraceMs - spent));
    return TRUE;
}
SHORT lastColumns = 0;

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    const int order = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE);
    if (order == CSTR_EQUAL) return a.compare(b);
    return order == CSTR_LESS_THAN ? -1 : 1;
}
}  // namespace

bool HandleIsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool TurnOnTerminalDrawing(HANDLE handle) {
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
        SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return GetConsoleMode(handle, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> FilesMatching(const std::string& folder, const std::string& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(Utf8ToWide(folder + pattern).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return {};
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) { return CompareNoCase(a, b) < 0; });
    std::vector<std::string> files;
    for (const std::wstring& name : names) files.push_back(folder + WideToUtf8(name));
    return files;
}

void OnConsoleClosed() {
    std::function<void()> action;
    {
        std::lock_guard lock(closeActionMutex);
        action.swap(closeAction);
    }
    if (action) action();  // before the main thread hears of it: the time may run out in the stop
    consoleClosed.store(true);
    if (terminationSignal) terminationSignal->store(kHangUpSignal);
    signalsCaught.fetch_add(1);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::vector<std::string> ExpandFilePattern(const std::string& name) {
    const size_t cut = name.find_last_of("\\/:");
    const std::string folder = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.find_first_of("*?") == std::string::npos) return {name};
    std::vector<std::string> files = FilesMatching(folder, last);
    if (files.empty()) return {name};
    return files;
}

std::string UserInterfaceLanguage() {
    wchar_t code[16] = {};
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, code, 16) <= 0) return "";
    return WideToUtf8(code);
}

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
    if (const std::optional<std::string> local = EnvironmentUtf8("LOCALAPPDATA"); local && !local->empty())
        return *local + "\\fennwick";
    return "";
}

void PrepareConsole() {
    if (!savedConsole.saved) {
        savedConsole.saved = true;
        savedConsole.outputCodePage = GetConsoleOutputCP();
        savedConsole.output = GetStdHandle(STD_OUTPUT_HANDLE);
        savedConsole.outputIsConsole = GetConsoleMode(savedConsole.output, &savedConsole.outputMode) != 0;
        savedConsole.error = GetStdHandle(STD_ERROR_HANDLE);
        savedConsole.errorIsConsole = GetConsoleMode(savedConsole.error, &savedConsole.errorMode) != 0;
        std::atexit(RestoreConsole);
    }
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    stdoutDraws = TurnOnTerminalDrawing(savedConsole.output);
    if (savedConsole.errorIsConsole) TurnOnTerminalDrawing(savedConsole.error);
}

void RestoreConsole() {
    if (!savedConsole.saved) return;
    std::fflush(stdout);
    std::fflush(stderr);
    if (savedConsole.outputCodePage != 0) SetConsoleOutputCP(savedConsole.outputCodePage);
    if (savedConsole.outputIsConsole) SetConsoleMode(savedConsole.output, savedConsole.outputMode);
    if (savedConsole.errorIsConsole) SetConsoleMode(savedConsole.error, savedConsole.errorMode);
}

bool StdoutIsTerminal() {
    if (savedConsole.saved) return stdoutDraws;
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
bool StdinIsTerminal() { return HandleIsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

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

void SetConsoleCloseAction(std::function<void()> action) {
    std::lock_guard lock(closeActionMutex);
    closeAction = std::move(action);
}

bool ConsoleWasClosed() { return consoleClosed.load(); }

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
