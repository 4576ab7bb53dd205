// A VirtualClock for tests whose peer keeps real time (the simulated modem, a process of its own):
// virtual time moves only through sleeps and readings, as in VirtualClock, but a sleep can hold
// still, in real time, until a condition the test gives holds (for example "the late answer is
// waiting in the port"). A peer that is slow because the machine is busy then only makes the test
// take longer; it never lets a time limit of the code under test run out early, and no real-time
// fraction is needed.
//
// Gates open one after another. A one-shot gate (HoldFrom) holds the sleeps from a virtual moment
// on until its condition held once. A standing gate (HoldEverySleep) checks its condition at every
// sleep until Release(). Each real wait is bounded by kHoldLimit; GateTimedOut() tells a test that
// a condition never held, so a missing event shows as such instead of as a time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "common/clock.h"

namespace fennwick::testing {

class GatedClock : public VirtualClock {
public:
    static constexpr std::chrono::seconds kHoldLimit{60};

    explicit GatedClock(uint64_t startMs = 1'000'000) : VirtualClock(startMs) {}

    // From virtual time fromMs (absolute, as NowMs) on, sleeps wait until ready() has held once.
    void HoldFrom(uint64_t fromMs, std::function<bool()> ready) {
        std::lock_guard<std::mutex> lock(mutex_);
        fromMs_ = fromMs;
        ready_ = std::move(ready);
        standing_ = false;
    }
    // Every sleep from now on waits until ready() holds, until Release().
    void HoldEverySleep(std::function<bool()> ready) {
        std::lock_guard<std::mutex> lock(mutex_);
        fromMs_ = 0;
        ready_ = std::move(ready);
        standing_ = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = nullptr;
    }
    // True once no one-shot gate is waiting.
    bool GateOpened() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return !ready_ || standing_;
    }
    // True when a condition did not hold within kHoldLimit of real time.
    bool GateTimedOut() const { return timedOut_.load(); }

    void SleepMs(uint32_t milliseconds) override {
        VirtualClock::SleepMs(milliseconds);
        std::function<bool()> ready;
        bool standing = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ready_ || NowMs() < fromMs_) return;
            ready = ready_;
            standing = standing_;
        }
        const auto deadline = std::chrono::steady_clock::now() + kHoldLimit;
        bool held = ready();
        while (!held && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            held = ready();
        }
        if (!held) timedOut_ = true;
        if (!standing) Release();
    }

private:
    mutable std::mutex mutex_;
    uint64_t fromMs_ = 0;
    std::function<bool()> ready_;
    bool standing_ = false;
    std::atomic<bool> timedOut_{false};
};

}  // namespace fennwick::testing
