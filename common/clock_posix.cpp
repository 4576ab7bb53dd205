/*
 * Reads wall time, the monotonic tick and sleep from POSIX calls, through one shared clock object
 * built on the first call of SystemClock().
 */
#include <time.h>

#include <cerrno>

#include "common/clock.h"

namespace fennwick {

namespace {

class PosixClock final : public Clock {
public:
    int64_t WallSeconds() override { return static_cast<int64_t>(time(nullptr)); }

    uint32_t TickMs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
        // The cast drops the high bits: 4,294,967,297 ms reads as 1.
        return static_cast<uint32_t>(ms);
    }

    void SleepMs(uint32_t milliseconds) override {
        timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
        // A signal ends nanosleep early and leaves the unslept time in wait, so the loop sleeps
        // just the rest.
        while (nanosleep(&wait, &wait) == -1 && errno == EINTR) {
        }
    }
};

}  // namespace

Clock& SystemClock() {
    static PosixClock clock;
    return clock;
}

}  // namespace fennwick
