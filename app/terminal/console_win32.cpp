// The console on Windows: UTF-8 output code page, binary standard streams, a console control
// handler for Ctrl-C and Ctrl-Break.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "app/terminal/console.h"

namespace fennwick::cli {

namespace {
std::atomic<int>* interruptCounter = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (interruptCounter) interruptCounter->fetch_add(1);
        return TRUE;
    }
    return FALSE;  // closing the console or logging off: the default handling ends the program
}
}  // namespace

void PrepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

void InstallInterruptHandler(std::atomic<int>* counter) {
    interruptCounter = counter;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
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
