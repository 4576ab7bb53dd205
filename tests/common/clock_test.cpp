/*
 * Moves clocks by known amounts and reads the result back as whole seconds, as a 32-bit
 * millisecond tick or as the sum slept. The virtual clock stands still between calls unless a step
 * is set, so its values are exact, while ThreadPacedClock also follows real time and is held only
 * to bounds.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace fennwick {
namespace {

TEST(VirtualClock, SleepAdvancesTimeAtOnce) {
    VirtualClock clock(0);
    EXPECT_EQ(clock.WallSeconds(), 0);
    clock.SleepMs(5000u * 1000u);
    EXPECT_EQ(clock.WallSeconds(), 5000);
    EXPECT_EQ(clock.TickMs(), 5'000'000u);
    EXPECT_EQ(clock.SleptMs(), 5'000'000u);
}

// The start lies 0x100 ms below the wrap, so 0x200 ms later the tick reads 0x100. Unsigned
// subtraction still yields 0x200, which is why elapsed time must be taken as a difference.
TEST(VirtualClock, TickWrapsAt32Bits) {
    VirtualClock clock(0xFFFFFF00ull);
    uint32_t before = clock.TickMs();
    clock.Advance(0x200);
    uint32_t after = clock.TickMs();
    EXPECT_LT(after, before);
    EXPECT_EQ(static_cast<uint32_t>(after - before), 0x200u);
}

TEST(VirtualClock, StepPerReadingMovesPollingLoopsOn) {
    VirtualClock clock(0);
    clock.SetStepPerReading(1000);
    EXPECT_EQ(clock.WallSeconds(), 1);
    EXPECT_EQ(clock.WallSeconds(), 2);
}

TEST(ScopedClock, InstallsAndRestores) {
    VirtualClock clock(42'000);
    {
        ScopedClock scoped(clock);
        EXPECT_EQ(CurrentClock().WallSeconds(), 42);
    }
    EXPECT_NE(&CurrentClock(), static_cast<Clock*>(&clock));
}

TEST(ThreadPacedClock, ASleepMovesOnlyTheSleepingThreadsTime) {
    ThreadPacedClock clock(0.0);
    const uint32_t before = clock.TickMs();
    uint32_t otherBefore = 0, otherAfter = 0;
    std::thread other([&] {
        otherBefore = clock.TickMs();
        clock.SleepMs(10'000);
        otherAfter = clock.TickMs();
    });
    other.join();
    const uint32_t after = clock.TickMs();
    EXPECT_GE(otherAfter - otherBefore, 10'000u);
    // This thread did not sleep: only real time (far less than the other's pause) passed for it.
    EXPECT_LT(after - before, 10'000u);
    clock.SleepMs(5'000);
    EXPECT_GE(clock.TickMs() - after, 5'000u);
}

}  // namespace
}  // namespace fennwick
