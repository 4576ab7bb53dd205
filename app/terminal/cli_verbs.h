// The verbs of fennwick-cli. Each returns the program's exit code (app/terminal/exit_codes.h).
#pragma once

#include "app/terminal/cli_options.h"
#include "app/terminal/terminal_output.h"

namespace fennwick::cli {

int RunUpdate(const CliOptions& options, TerminalOutput& output);
int RunProbe(const CliOptions& options, TerminalOutput& output);
int RunInspect(const CliOptions& options, TerminalOutput& output);
int RunPorts(const CliOptions& options, TerminalOutput& output);
int RunRecover(const CliOptions& options, TerminalOutput& output);

// The name of a new log file of a verb: "fennwick-cli-update-20261216-074512.log" (local time).
std::string LogFileName(const char* verb);

// The whole program: parses the arguments, runs the verb. `arguments` excludes the program name.
int CliMain(const std::vector<std::string>& arguments);

// Test hook: when the environment variable FENNWICK_CLI_TIME_SCALE holds a fraction f (0 < f < 1),
// the program's clock is a VirtualClock whose sleeps take f of their real time and whose readings
// move with real time in between: the fixed pauses shrink, while time limits and the transfer's
// block-rate check still see real time. Not for users: a real modem needs the real pauses.
// perThread: a clock whose sleeps move only the sleeping thread's time (several modems at once).
void InstallTestClockFromEnvironment(bool perThread = false);

}  // namespace fennwick::cli
