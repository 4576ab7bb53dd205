#include "common/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/oversleeping_clock.h"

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

// A pause ends at its length as the tick counts it, whatever the sleeps cost: on a clock whose
// sleeps last as long as asked, exactly at its length; on one whose sleeps last half as long again
// (a Sleep(10) on Windows), within one such sleep of it. Counting the slices asked for instead made
// the second pause 1.5 times as long.
struct PauseCase {
    const char* name;
    uint64_t startMs;
    uint32_t numerator, denominator;  // how long a sleep lasts, as a fraction of what it asks
    uint32_t lengthMs, sliceMs;
};

TEST(ClockPause, EndsAtItsLengthOnTheTickHoweverLongTheSleepsLast) {
    const PauseCase cases[] = {
        {"exact sleeps, 10 ms slices", 1'000'000, 1, 1, 8000, 10},
        {"exact sleeps, a length that is no multiple of the slice", 1'000'000, 1, 1, 8005, 10},
        {"sleeps half as long again, 10 ms slices", 1'000'000, 3, 2, 8000, 10},
        {"sleeps half as long again, 100 ms slices", 1'000'000, 3, 2, 2000, 100},
        {"sleeps twice as long, a pause shorter than a slice", 1'000'000, 2, 1, 7, 10},
        {"sleeps half as long again, across the 32-bit wrap", 0xFFFFF000ull, 3, 2, 8000, 10},
        {"no pause at all", 1'000'000, 3, 2, 0, 10},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::OversleepingClock clock(c.startMs, c.numerator, c.denominator);
        int asked = 0;
        EXPECT_TRUE(clock.Pause(c.lengthMs, c.sliceMs, [&asked] { return ++asked > 0; }));
        const uint64_t elapsed = clock.NowMs() - c.startMs;
        EXPECT_GE(elapsed, c.lengthMs);
        if (c.numerator == c.denominator) {
            EXPECT_EQ(elapsed, c.lengthMs);
        } else if (c.lengthMs > 0) {
            EXPECT_LT(elapsed, uint64_t{c.lengthMs} + clock.LongestSleep(c.sliceMs));
        }
        // proceed() is asked before every sleep and once at the end.
        EXPECT_GE(asked, 1);
    }
}

TEST(ClockPause, EndsAsSoonAsProceedFails) {
    testing::OversleepingClock clock(0);
    // Fails before the first sleep: nothing is slept.
    EXPECT_FALSE(clock.Pause(8000, 10, [] { return false; }));
    EXPECT_EQ(clock.NowMs(), 0u);
    // Fails once 3 s have passed: the pause ends within one sleep of that.
    EXPECT_FALSE(clock.Pause(8000, 10, [&clock] { return clock.NowMs() < 3000; }));
    EXPECT_GE(clock.NowMs(), 3000u);
    EXPECT_LT(clock.NowMs(), 3000u + clock.LongestSleep(10));
    // No proceed: the whole pause passes.
    const uint64_t before = clock.NowMs();
    EXPECT_TRUE(clock.Pause(500, 10));
    EXPECT_GE(clock.NowMs() - before, 500u);
}

}  // namespace
}  // namespace fennwick
