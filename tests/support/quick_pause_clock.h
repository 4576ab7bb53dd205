// A clock for tests that run the tool against a peer in real time (the simulated modem, another
// process), and for the test build of fennwick-cli. Its readings are the system's, so every time
// limit the code keeps (a reply window, the silence limit, the search for the port after a mode
// switch, the wait for the modem to come back) lasts as long in real time as in the shipped
// program: a peer held up by a busy machine only makes a run longer, it never makes a limit run
// out early. Its sleeps take a tenth of the time asked for, so the fixed pauses the modem needs
// (8 s after a mode switch, the pauses between the steps of an update) pass quickly; the simulated
// modem is told to re-enumerate within a fraction of the shortened pause.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/clock.h"

namespace fennwick::testing {

class QuickPauseClock : public Clock {
public:
    // A sleep of n ms takes n / kPauseDivisor ms of real time (at least 1 ms, so that a polling
    // loop never spins).
    static constexpr uint32_t kPauseDivisor = 10;

    int64_t WallSeconds() override { return SystemClock().WallSeconds(); }
    uint32_t TickMs() override { return SystemClock().TickMs(); }
    void SleepMs(uint32_t milliseconds) override {
        SystemClock().SleepMs(milliseconds == 0 ? 0 : std::max<uint32_t>(1, milliseconds / kPauseDivisor));
    }
};

}  // namespace fennwick::testing
