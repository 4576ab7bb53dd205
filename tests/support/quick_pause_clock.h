// A clock for tests that run the tool against a peer in real time (the simulated modem, another
// process), and for the test build of fennwick-cli.
//
// Its readings follow real time, so every time limit the code keeps (a reply window, the
// block-rate limit, the silence limit, the search for the port after a mode switch, the wait for
// the modem to come back) lasts at least as long as in the shipped program: a slow peer only makes
// a run longer. More than that, the readings move only while the machine keeps up: a thread of the
// clock's own counts time in steps of 2 ms and adds at most kMaxStepMs per step, so a machine so
// busy that this thread (and likely the peer too) waits for a processor for half a second moves the
// clock by a few milliseconds, not by half a second. A limit then runs out only after the program
// had its share of that much time.
//
// Short sleeps take a tenth of their time, and so do pauses taken in short slices. The engine takes
// its fixed pauses (8 s after a mode switch, the pauses between the steps of an update) in slices
// of 10 ms, and the front ends poll in slices of 20 ms, so those pauses pass quickly; the simulated
// modem is told to re-enumerate well within the shortened pause after a mode switch. A sleep of
// 100 ms or more, and a pause in such slices, takes its full time: the probe sleeps once while the
// modem answers (a 150 ms settle step, a 500 ms wait for the reply to AT), and that wait is a window
// on the modem that must not shrink. A pause counts its time on this clock's readings, as on every
// clock, so a shortened pause lasts a tenth of its length as the readings count it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/clock.h"

namespace fennwick::testing {

// The block-interval limit for runs against the simulated modem on this clock, instead of the
// shipped 300 ms: the modem shares the machine with the tests beside it, and on a saturated machine
// a 16 KB block has been seen to take over 3 s through a pseudo-terminal, which says nothing about
// the program. The 300 ms rule itself is tested on the virtual clock.
inline constexpr uint32_t kBlockIntervalLimitUnderLoadMs = 3000;

class QuickPauseClock : public Clock {
public:
    static constexpr uint32_t kShortSleepMs = 100;  // sleeps below this are shortened
    static constexpr uint32_t kPauseDivisor = 10;   // to a tenth (at least 1 ms: no spinning)
    static constexpr uint64_t kMaxStepMs = 20;      // the most the readings move per step

    QuickPauseClock() : startWallS_(SystemClock().WallSeconds()), startTickMs_(SystemClock().TickMs()) {
        ticker_ = std::thread([this] {
            auto last = std::chrono::steady_clock::now();
            while (!stop_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const auto now = std::chrono::steady_clock::now();
                const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
                if (step <= 0) continue;
                last = now;
                elapsedMs_.fetch_add(std::min<uint64_t>(static_cast<uint64_t>(step), kMaxStepMs));
            }
        });
    }
    ~QuickPauseClock() override {
        stop_.store(true);
        ticker_.join();
    }
    QuickPauseClock(const QuickPauseClock&) = delete;
    QuickPauseClock& operator=(const QuickPauseClock&) = delete;

    int64_t WallSeconds() override { return startWallS_ + static_cast<int64_t>(elapsedMs_.load() / 1000); }
    uint32_t TickMs() override { return startTickMs_ + static_cast<uint32_t>(elapsedMs_.load()); }
    void SleepMs(uint32_t milliseconds) override {
        if (milliseconds == 0 || milliseconds >= kShortSleepMs) {
            SystemClock().SleepMs(milliseconds);
            return;
        }
        SystemClock().SleepMs(std::max<uint32_t>(1, milliseconds / kPauseDivisor));
    }
    bool Pause(uint32_t milliseconds, uint32_t sliceMs, const std::function<bool()>& proceed = {}) override {
        if (sliceMs < kShortSleepMs && milliseconds > 0)
            milliseconds = std::max<uint32_t>(1, milliseconds / kPauseDivisor);
        return Clock::Pause(milliseconds, sliceMs, proceed);
    }

private:
    const int64_t startWallS_;
    const uint32_t startTickMs_;
    std::atomic<uint64_t> elapsedMs_{0};
    std::atomic<bool> stop_{false};
    std::thread ticker_;
};

}  // namespace fennwick::testing
