// A VirtualClock whose sleeps last longer than asked, as a Sleep(10) lasts a whole timer period
// (about 15.6 ms) on Windows at the default timer resolution: every sleep advances time by the
// requested milliseconds times numerator / denominator (3 / 2 by default: half as long again).
// No real time passes. SleptMs() still counts what was asked for.
#pragma once

#include <cstdint>

#include "common/clock.h"

namespace fennwick::testing {

class OversleepingClock : public VirtualClock {
public:
    explicit OversleepingClock(uint64_t startMs = 1'000'000, uint32_t numerator = 3, uint32_t denominator = 2)
        : VirtualClock(startMs), numerator_(numerator), denominator_(denominator) {}

    void SleepMs(uint32_t milliseconds) override {
        VirtualClock::SleepMs(milliseconds);
        const uint64_t longer = static_cast<uint64_t>(milliseconds) * numerator_ / denominator_;
        if (longer > milliseconds) Advance(longer - milliseconds);
    }
    // The longest that one sleep of sliceMs lasts on this clock.
    uint32_t LongestSleep(uint32_t sliceMs) const {
        return static_cast<uint32_t>(static_cast<uint64_t>(sliceMs) * numerator_ / denominator_);
    }

private:
    const uint32_t numerator_;
    const uint32_t denominator_;
};

}  // namespace fennwick::testing
