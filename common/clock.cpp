#include "common/clock.h"

#include <chrono>
#include <thread>

namespace fennwick {

namespace {
std::atomic<Clock*> installedClock{nullptr};
}

Clock& CurrentClock() {
    Clock* clock = installedClock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

void SetCurrentClock(Clock* clock) { installedClock.store(clock, std::memory_order_release); }

ScopedClock::ScopedClock(Clock& clock) : previous_(installedClock.exchange(&clock)) {}

ScopedClock::~ScopedClock() { installedClock.store(previous_); }

VirtualClock::VirtualClock(uint64_t startMs, double realFraction)
    : nowMs_(startMs), realFraction_(realFraction) {}

int64_t VirtualClock::WallSeconds() {
    uint64_t now = nowMs_.fetch_add(stepPerReading_.load()) + stepPerReading_.load();
    return static_cast<int64_t>(now / 1000);
}

uint32_t VirtualClock::TickMs() {
    uint64_t now = nowMs_.fetch_add(stepPerReading_.load()) + stepPerReading_.load();
    return static_cast<uint32_t>(now);
}

void VirtualClock::SleepMs(uint32_t milliseconds) {
    nowMs_.fetch_add(milliseconds);
    sleptMs_.fetch_add(milliseconds);
    double fraction = realFraction_.load();
    if (fraction > 0.0) {
        auto real = std::chrono::duration<double, std::milli>(milliseconds * fraction);
        std::this_thread::sleep_for(real);
    }
}

void VirtualClock::Advance(uint64_t milliseconds) { nowMs_.fetch_add(milliseconds); }

void VirtualClock::SetStepPerReading(uint32_t milliseconds) { stepPerReading_.store(milliseconds); }

void VirtualClock::SetRealFraction(double realFraction) { realFraction_.store(realFraction); }

uint64_t VirtualClock::SleptMs() const { return sleptMs_.load(); }

uint64_t VirtualClock::NowMs() const { return nowMs_.load(); }

}  // namespace fennwick
