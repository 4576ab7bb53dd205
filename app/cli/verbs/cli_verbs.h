// The verbs of fennwick-cli. Each returns the program's exit code (app/cli/output/exit_codes.h).
#pragma once

#include "app/cli/cli_options.h"
#include "app/cli/output/terminal_output.h"

namespace fennwick::cli {

int RunUpdate(const CliOptions& options, TerminalOutput& output);
int RunStation(const CliOptions& options, TerminalOutput& output);
int RunProbe(const CliOptions& options, TerminalOutput& output);
int RunInspect(const CliOptions& options, TerminalOutput& output);
int RunPorts(const CliOptions& options, TerminalOutput& output);
int RunRecover(const CliOptions& options, TerminalOutput& output);
int RunHistory(const CliOptions& options, TerminalOutput& output);

// The name of a new log file of a verb: "fennwick-cli-update-20261216-074512.log" (local time).
std::string LogFileName(const char* verb);

// The whole program: parses the arguments, runs the verb. `arguments` excludes the program name.
int CliMain(const std::vector<std::string>& arguments);

}  // namespace fennwick::cli
