// The console the program runs in: terminal detection, Ctrl-C, UTF-8 output, and a private port
// for a device path. Each function has one file per platform (console_posix.cpp, console_win32.cpp).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace fennwick::cli {

// Sets the console up for UTF-8 output (Windows: output code page, binary standard streams so
// that lines end in "\n"). Call once at start.
void PrepareConsole();
bool StdoutIsTerminal();
bool StdinIsTerminal();

// From now on Ctrl-C (SIGINT; on Windows CTRL_C_EVENT and CTRL_BREAK_EVENT) only adds 1 to the
// counter; the program looks at it on its main thread. The counter must live for the whole run.
void InstallInterruptHandler(std::atomic<int>* counter);

// Makes COM<number> of this process name the device path: a private ports folder with the link
// and a private registry file that lists the port under a modem driver service are put in
// FENNWICK_PORTS_DIR and FENNWICK_REGISTRY. folder receives what to remove at the end.
// Windows: false with a reason (use COMn there).
bool PinDevicePath(const std::string& devicePath, int number, std::string& folder, std::string& error);
// Lines for the ports verb: where ports and the registry are looked up on this platform, and
// (POSIX) each comN link of the ports folder with its target and whether that exists.
std::vector<std::string> DescribePortPlaces();
// Removes a folder made by PinDevicePath (nothing when empty).
void RemovePinnedFolder(const std::string& folder);

}  // namespace fennwick::cli
