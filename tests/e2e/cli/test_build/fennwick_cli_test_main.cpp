// The test build of fennwick-cli: the program's own code on a clock whose fixed pauses are short
// and whose time limits are real (tests/support/quick_pause_clock.h).
#include <string>
#include <vector>

#include "app/terminal/cli_verbs.h"
#include "common/clock.h"
#include "tests/support/quick_pause_clock.h"

int main(int argc, char** argv) {
    // Never destroyed: worker threads may still read the clock while the process ends.
    static auto* clock = new fennwick::testing::QuickPauseClock();
    fennwick::SetCurrentClock(clock);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return fennwick::cli::CliMain(arguments);
}
