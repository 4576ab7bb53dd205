// The parts of the Windows console that work on a handle, for the console's own code and for the
// tests that hand them handles of their own (a pipe, NUL, a console buffer).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace fennwick::cli {

// True when handle is a console (GetConsoleMode answers). A pipe, a file and NUL are not; the C
// library's _isatty is true for NUL as for every character device.
bool HandleIsConsole(HANDLE handle);
// Asks the console behind handle to handle escape sequences itself; true when it does so now, as
// read back (false for anything but a console, and where the console refuses the mode).
bool TurnOnTerminalDrawing(HANDLE handle);
// The files of folder (ending in a separator, or empty) whose names match pattern (FindFirstFileW),
// each as folder + name, sorted without regard to case; folders are left out.
std::vector<std::string> FilesMatching(const std::string& folder, const std::string& pattern);
// What the console control handler does for a closed console window, without its wait: runs the
// close action (once), then marks the console closed and tells the main thread.
void OnConsoleClosed();

}  // namespace fennwick::cli
