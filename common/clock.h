// Time as the tool sees it: wall-clock seconds for AT time limits, the 32-bit millisecond tick
// for pacing and elapsed times, and sleeping. Production code asks CurrentClock(); tests install
// a VirtualClock so that waits of seconds or hours cost nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace fennwick {

class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds since some fixed moment (the epoch for the real clock).
    virtual int64_t WallSeconds() = 0;
    // Milliseconds of up-time, wrapping at 2^32 like GetTickCount.
    virtual uint32_t TickMs() = 0;
    // Blocks the calling thread for the given milliseconds (virtual clocks: advances time).
    virtual void SleepMs(uint32_t milliseconds) = 0;

    // A pause of `milliseconds` as TickMs counts them, taken in sleeps of at most sliceMs so that
    // proceed() is asked between them (before the first sleep too; an empty proceed always holds).
    // Each sleep is the smaller of the slice and what is left until the end, and what is left is
    // read from the tick again after every sleep, so a sleep that lasts longer than asked (a
    // Sleep(10) lasts a timer period, about 15.6 ms, on Windows) does not make the pause longer.
    // True when the whole pause passed and proceed() still holds at its end; false as soon as
    // proceed() fails. The one way a pause is taken; a test clock may change how it passes.
    virtual bool Pause(uint32_t milliseconds, uint32_t sliceMs, const std::function<bool()>& proceed = {});
};

// The clock of the operating system.
Clock& SystemClock();

// The clock that the engine, probe, host and application code use. SystemClock() unless a test
// installed another one with SetCurrentClock. Thread-safe.
Clock& CurrentClock();
// Installs a clock (nullptr restores the system clock). The clock must outlive its use.
void SetCurrentClock(Clock* clock);

// A clock for tests. Time starts at the given tick and moves only when told:
// - SleepMs advances time at once by the requested amount, and additionally blocks for
//   milliseconds * realFraction of real time (0 by default), so that a test can let a peer
//   process (the simulated modem) keep pace with a sped-up program;
// - every reading (WallSeconds or TickMs) advances time by the per-reading step (0 by default),
//   which lets a polling loop with a long time limit run out quickly;
// - Advance moves time by hand.
// All operations are thread-safe.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(uint64_t startMs = 1'000'000, double realFraction = 0.0);

    int64_t WallSeconds() override;
    uint32_t TickMs() override;
    void SleepMs(uint32_t milliseconds) override;

    void Advance(uint64_t milliseconds);
    void SetStepPerReading(uint32_t milliseconds);
    void SetRealFraction(double realFraction);
    // Total virtual time slept through SleepMs so far.
    uint64_t SleptMs() const;
    uint64_t NowMs() const;

private:
    std::atomic<uint64_t> nowMs_;
    std::atomic<uint64_t> sleptMs_{0};
    std::atomic<uint32_t> stepPerReading_{0};
    std::atomic<double> realFraction_;
};

// A clock for tests in which several workers run at once, each with pauses of its own (several
// modems updated side by side). Each thread sees real time since the clock was made plus the time
// it slept itself: a sleep advances only the sleeping thread's time, by the whole amount, and
// blocks for milliseconds * realFraction of real time. So one worker's long pause never makes
// another worker's short time limit run out, as it would with one shared VirtualClock.
// All operations are thread-safe.
class ThreadPacedClock : public Clock {
public:
    explicit ThreadPacedClock(double realFraction, uint64_t startMs = 1'000'000);

    int64_t WallSeconds() override;
    uint32_t TickMs() override;
    void SleepMs(uint32_t milliseconds) override;

private:
    uint64_t NowMs();
    uint64_t& ThreadSlept();
    const double realFraction_;
    const uint64_t startMs_;
    const int64_t realStartNs_;
};

// Installs a clock for the lifetime of the object and restores the previous one afterwards.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

}  // namespace fennwick
