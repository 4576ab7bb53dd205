// Virtual clocks for tests that drive the engine's waits from another thread: a clock that counts
// how often the engine read it (so a test knows the engine is inside a wait loop and has seen a
// moment), and a watchdog that makes every wait run out if a test's expectation does not come
// true, so that a broken wait fails the test instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "common/clock.h"

namespace fennwick::testing {

class WatchedClock : public VirtualClock {
public:
    using VirtualClock::VirtualClock;

    int64_t WallSeconds() override {
        int64_t value = VirtualClock::WallSeconds();
        ++readings_;
        return value;
    }
    uint32_t TickMs() override {
        uint32_t value = VirtualClock::TickMs();
        ++readings_;
        return value;
    }

    uint64_t Readings() const { return readings_.load(); }
    // Waits (real time, at most timeoutMs) until the clock was read more than `count` times in all.
    bool WaitForReadingsAbove(uint64_t count, int timeoutMs = 10000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (readings_.load() <= count) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Moves the clock on by `ms` at a moment when the engine is reading it in a loop: after one
    // more reading (the engine is in the loop), then waits for the next one (the engine has seen
    // the new time). False when the engine stopped reading the clock.
    bool AdvanceWhileWatched(uint64_t ms, int timeoutMs = 10000) {
        if (!WaitForReadingsAbove(Readings(), timeoutMs)) return false;
        Advance(ms);
        return WaitForReadingsAbove(Readings(), timeoutMs);
    }

private:
    std::atomic<uint64_t> readings_{0};
};

// After `realMs` of real time, moves the clock on by a day every few milliseconds until destroyed.
class ClockWatchdog {
public:
    ClockWatchdog(VirtualClock& clock, int realMs) : clock_(clock) {
        thread_ = std::thread([this, realMs] {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(realMs), [this] { return stop_; })) return;
            fired_ = true;
            while (!wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_; })) {
                clock_.Advance(86'400'000);
            }
        });
    }
    ~ClockWatchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // True when the time ran out and the watchdog had to move the clock.
    bool Fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    VirtualClock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Once `ready()` returns true (it is asked again and again and may itself wait a little, e.g. for an
// event of the simulated modem), moves the clock on by a second every 2 ms of real time until
// destroyed: a wait on a modem that went quiet then runs out on the tool's clock within a fraction
// of a real second, while nothing here moves the clock before.
class AdvanceWhenReady {
public:
    AdvanceWhenReady(VirtualClock& clock, std::function<bool()> ready)
        : thread_([this, &clock, ready = std::move(ready)] {
              while (!stop_ && !ready()) {
              }
              while (!stop_) {
                  clock.Advance(1000);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~AdvanceWhenReady() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace fennwick::testing
