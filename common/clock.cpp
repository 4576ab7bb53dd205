#include "common/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace fennwick {

bool Clock::Pause(uint32_t milliseconds, uint32_t sliceMs, const std::function<bool()>& proceed) {
    sliceMs = std::max<uint32_t>(sliceMs, 1);
    const uint32_t start = TickMs();
    while (true) {
        if (proceed && !proceed()) return false;
        // Unsigned difference: safe across the 32-bit wrap of the tick.
        const uint32_t elapsed = TickMs() - start;
        if (elapsed >= milliseconds) return true;
        SleepMs(std::min(sliceMs, milliseconds - elapsed));
    }
}

namespace {
// Not owned: an installed clock must outlive its use here. Null selects the system clock.
std::atomic<Clock*> installedClock{nullptr};
}

Clock& CurrentClock() {
    Clock* clock = installedClock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

void SetCurrentClock(Clock* clock) { installedClock.store(clock, std::memory_order_release); }

// Remembers the clock it replaces, so nested scopes must end in reverse order for the right one to
// return.
ScopedClock::ScopedClock(Clock& clock) : previous_(installedClock.exchange(&clock)) {}

ScopedClock::~ScopedClock() { installedClock.store(previous_); }

VirtualClock::VirtualClock(uint64_t startMs, double realFraction)
    : nowMs_(startMs), realFraction_(realFraction) {}

int64_t VirtualClock::WallSeconds() {
    // fetch_add returns the time before the step, so the step is added again: at 5000 with a step
    // of 10, this reading is 5010.
    uint64_t now = nowMs_.fetch_add(stepPerReading_.load()) + stepPerReading_.load();
    return static_cast<int64_t>(now / 1000);
}

uint32_t VirtualClock::TickMs() {
    uint64_t now = nowMs_.fetch_add(stepPerReading_.load()) + stepPerReading_.load();
    // Keeps the low 32 bits, so ticks wrap to 0 after 4,294,967,295 ms.
    return static_cast<uint32_t>(now);
}

void VirtualClock::SleepMs(uint32_t milliseconds) {
    // The full pause is added before any real sleep, so other threads see the later time at once.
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

namespace {
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

ThreadPacedClock::ThreadPacedClock(double realFraction, uint64_t startMs)
    : realFraction_(realFraction), startMs_(startMs), realStartNs_(SteadyNs()) {}

uint64_t& ThreadPacedClock::ThreadSlept() {
    // One record per thread; a thread that meets another clock than the last starts afresh.
    thread_local const ThreadPacedClock* owner = nullptr;
    thread_local uint64_t slept = 0;
    if (owner != this) {
        owner = this;
        slept = 0;
    }
    return slept;
}

uint64_t ThreadPacedClock::NowMs() {
    const auto realMs = static_cast<uint64_t>((SteadyNs() - realStartNs_) / 1'000'000);
    return startMs_ + realMs + ThreadSlept();
}

int64_t ThreadPacedClock::WallSeconds() { return static_cast<int64_t>(NowMs() / 1000); }

uint32_t ThreadPacedClock::TickMs() { return static_cast<uint32_t>(NowMs()); }

void ThreadPacedClock::SleepMs(uint32_t milliseconds) {
    // With a fraction of 0.01, a 1000 ms pause really sleeps about 10 ms and adds 990 to this
    // thread's count.
    const double realMs = milliseconds * realFraction_;
    if (realMs > 0.0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(realMs));
    // The real part of the pause is in the real time already; the rest is this thread's own.
    ThreadSlept() += milliseconds - static_cast<uint64_t>(realMs);
}

}  // namespace fennwick
