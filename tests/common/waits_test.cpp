#include "common/waits.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/clock.h"

namespace fennwick {
namespace {

// Each case starts a deadline, moves the virtual clock by `advance`, and asks once.
struct DeadlineCase {
    const char* name;
    bool wall;               // whole seconds of WallSeconds, else milliseconds of TickMs
    uint64_t startMs;
    int64_t limit;
    uint64_t advanceMs;
    bool reached;
    bool passed;
    int64_t remaining;
};

TEST(Deadline, ReachedPassedAndRemainingFollowTheClock) {
    const DeadlineCase cases[] = {
        {"ms, nothing elapsed", false, 1000, 250, 0, false, false, 250},
        {"ms, one short", false, 1000, 250, 249, false, false, 1},
        {"ms, exactly the limit", false, 1000, 250, 250, true, false, 0},
        {"ms, one beyond", false, 1000, 250, 251, true, true, 0},
        {"ms, across the 32-bit wrap", false, 0xFFFFFF00ull, 0x200, 0x1FF, false, false, 1},
        {"ms, beyond across the wrap", false, 0xFFFFFF00ull, 0x200, 0x201, true, true, 0},
        {"ms, zero limit", false, 1000, 0, 0, true, false, 0},
        {"s, four whole seconds later", true, 1000, 5, 4999, false, false, 1},
        {"s, exactly five seconds later", true, 1000, 5, 5000, true, false, 0},
        {"s, six seconds later", true, 1000, 5, 6000, true, true, 0},
        // Whole seconds: from 1.9 s, 4.2 s later reads as 6 s - 1 s = 5 whole seconds.
        {"s, counted in whole seconds of the wall clock", true, 1900, 4, 4200, true, true, 0},
    };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock(c.startMs);
        Deadline deadline = c.wall ? Deadline::InWallSeconds(clock, c.limit)
                                   : Deadline::InMs(clock, static_cast<uint32_t>(c.limit));
        clock.Advance(c.advanceMs);
        EXPECT_EQ(deadline.Reached(), c.reached);
        EXPECT_EQ(deadline.Passed(), c.passed);
        EXPECT_EQ(deadline.Remaining(), c.remaining);
    }
}

TEST(Deadline, RestartCountsFromNowAndEveryQuestionReadsTheClockOnce) {
    VirtualClock clock(0);
    Deadline deadline = Deadline::InMs(clock, 100);
    clock.Advance(150);
    ASSERT_TRUE(deadline.Passed());
    deadline.Restart();
    EXPECT_FALSE(deadline.Reached());
    EXPECT_EQ(deadline.Elapsed(), 0);

    // A clock that moves 10 ms per reading moves a polling loop on: the tenth question finds the
    // limit reached.
    clock.SetStepPerReading(10);
    deadline.Restart();  // one reading: the start
    int questions = 0;
    while (!deadline.Reached()) ++questions;
    EXPECT_EQ(questions, 9);
}

TEST(Deadline, OneMadeToStartLaterReadsNothingUntilStarted) {
    VirtualClock clock(0);
    clock.SetStepPerReading(1000);
    Deadline deadline = Deadline::InMs(clock, 100, Deadline::kLater);
    EXPECT_FALSE(deadline.Running());
    EXPECT_FALSE(deadline.Passed());
    EXPECT_EQ(clock.NowMs(), 0u);  // no reading so far
    deadline.Restart();
    EXPECT_TRUE(deadline.Passed());  // the next reading is 1000 ms later
    deadline.Stop();
    EXPECT_FALSE(deadline.Reached());
}

// Each case runs RetryBounded over a scripted list of attempt results.
struct RetryCase {
    const char* name;
    int attempts;
    std::vector<int> results;  // what the calls return, in order
    int pausesAllowed;         // the pause gives up after this many pauses
    int expectedCalls;
    int expectedPauses;
    int expectedResult;
};

TEST(RetryBounded, CallsUntilDoneOrOutOfAttemptsOrThePauseGivesUp) {
    const RetryCase cases[] = {
        {"first call succeeds", 7, {1}, 100, 1, 0, 1},
        {"third call succeeds", 7, {4, 4, 1}, 100, 3, 2, 1},
        {"never succeeds: every attempt, a pause between two", 7, {4, 4, 4, 4, 4, 4, 4}, 100, 7, 6, 4},
        {"a single attempt never pauses", 1, {4}, 100, 1, 0, 4},
        {"zero attempts still calls once", 0, {4}, 100, 1, 0, 4},
        {"done on a result other than success ends at once", 7, {4, 6}, 100, 2, 1, 6},
        {"the pause gives up: no further call", 7, {4, 4, 4}, 1, 2, 2, 4},
        {"the first pause gives up", 7, {4, 4}, 0, 1, 1, 4},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock(0);
        int calls = 0;
        int pauses = 0;
        int result = RetryBounded(
            c.attempts, [&] { return c.results.at(static_cast<size_t>(calls++)); },
            [](int r) { return r == 1 || r == 6; },
            [&] {
                clock.SleepMs(2000);
                return pauses++ < c.pausesAllowed;
            });
        EXPECT_EQ(result, c.expectedResult);
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(pauses, c.expectedPauses);
        EXPECT_EQ(clock.SleptMs(), 2000u * static_cast<uint64_t>(c.expectedPauses));
    }
}

}  // namespace
}  // namespace fennwick
