/*
 * Answers the clock interface with the C runtime's time and the Win32 tick and sleep calls,
 * through one object made on first use.
 */
#include <windows.h>

#include <ctime>

#include "common/clock.h"

namespace fennwick {

namespace {

class Win32Clock final : public Clock {
public:
    int64_t WallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
    uint32_t TickMs() override { return static_cast<uint32_t>(GetTickCount()); }
    void SleepMs(uint32_t milliseconds) override { Sleep(milliseconds); }
};

}  // namespace

Clock& SystemClock() {
    static Win32Clock clock;
    return clock;
}

}  // namespace fennwick
