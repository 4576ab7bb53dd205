// The two shapes of a bounded wait, on an injected clock (common/clock.h): a deadline that a
// polling loop asks, and a retry that calls an attempt a bounded number of times with a pause
// between two calls. Loops that wait for something use these instead of keeping start times and
// attempt counters by hand. A pause of a given length is Clock::Pause (common/clock.h).
#pragma once

#include <cstdint>

#include "common/clock.h"

namespace fennwick {

// A time limit counted from the moment the deadline starts (when it is made, unless made
// kLater). Every question reads the clock once, so a virtual clock that moves per reading also
// moves a polling loop on; a deadline that is not running reads nothing and is never reached.
class Deadline {
public:
    enum StartAt { kNow, kLater };
    // Counts milliseconds of TickMs (safe across the 32-bit wrap).
    static Deadline InMs(Clock& clock, uint32_t limitMs, StartAt start = kNow) {
        return Deadline(clock, false, limitMs, start);
    }
    // Counts whole seconds of WallSeconds, as the AT command time limits do.
    static Deadline InWallSeconds(Clock& clock, int64_t limitSeconds, StartAt start = kNow) {
        return Deadline(clock, true, limitSeconds, start);
    }

    // Time since the start, in the deadline's unit (0 while not running).
    int64_t Elapsed() {
        if (!running_) return 0;
        if (wall_) return clock_->WallSeconds() - start_;
        return static_cast<uint32_t>(clock_->TickMs() - static_cast<uint32_t>(start_));
    }
    // True once the whole limit has elapsed.
    bool Reached() { return running_ && Elapsed() >= limit_; }
    // True once more than the limit has elapsed.
    bool Passed() { return running_ && Elapsed() > limit_; }
    // The part of the limit still ahead, 0 once it is reached.
    int64_t Remaining() {
        int64_t left = limit_ - Elapsed();
        return left > 0 ? left : 0;
    }
    int64_t Limit() const { return limit_; }
    bool Running() const { return running_; }
    // Counts from now (again).
    void Restart() {
        start_ = wall_ ? clock_->WallSeconds() : static_cast<int64_t>(clock_->TickMs());
        running_ = true;
    }
    // Stops counting until the next Restart.
    void Stop() { running_ = false; }

private:
    Deadline(Clock& clock, bool wall, int64_t limit, StartAt start) : clock_(&clock), wall_(wall), limit_(limit) {
        if (start == kNow) Restart();
    }

    Clock* clock_;
    bool wall_;
    bool running_ = false;
    int64_t limit_;
    int64_t start_ = 0;
};

// Calls attempt() up to `attempts` times (at least once) until done(result) holds. Between two
// calls it calls pause(), which waits (on the clock it was given) and returns false to give up,
// e.g. on a cancellation. Returns the result of the last call.
template <typename Attempt, typename Done, typename Pause>
auto RetryBounded(int attempts, Attempt&& attempt, Done&& done, Pause&& pause) {
    auto result = attempt();
    for (int call = 1; call < attempts && !done(result); ++call) {
        if (!pause()) break;
        result = attempt();
    }
    return result;
}

}  // namespace fennwick
