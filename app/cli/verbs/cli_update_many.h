// update --all / several --port: several modems updated at once (cli_update_many.cpp).
#pragma once

#include "app/cli/cli_options.h"
#include "app/cli/output/terminal_output.h"

namespace fennwick::cli {

// Runs the whole multi-modem update and returns the exit code: 0 when every modem passed, else the
// code of the first failure class in the order of the exit codes (130 after Ctrl-C).
int RunUpdateMany(const CliOptions& options, TerminalOutput& output);

}  // namespace fennwick::cli
