// The test build of fennwick-cli: the program's own code on a clock whose fixed pauses are short
// and whose time limits are real (tests/support/quick_pause_clock.h).
//
// One limit is wider: a data block may start up to 3 s after the one before instead of 300 ms
// (kBlockIntervalLimitUnderLoadMs in quick_pause_clock.h says why).
#include <string>
#include <vector>

#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"
#include "common/clock.h"
#include "engine/block_transfer.h"
#include "engine/channel_context.h"
#include "tests/support/quick_pause_clock.h"

int main(int argc, char** argv) {
    // Never destroyed: worker threads may still read the clock while the process ends.
    static auto* clock = new fennwick::testing::QuickPauseClock();
    fennwick::SetCurrentClock(clock);
    for (int channel = 0; channel < fennwick::kChannelCount; ++channel)
        fennwick::SetBlockIntervalLimit(channel, fennwick::testing::kBlockIntervalLimitUnderLoadMs);
    return fennwick::cli::CliMain(fennwick::cli::ProgramArguments(argc, argv));
}
