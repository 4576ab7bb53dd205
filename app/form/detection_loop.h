// The detection loop: a worker thread that looks for the modem's port about once a second, probes
// the modem on it and switches the form between its searching and ready displays. It never starts
// an update; the update controller pauses it for the length of an update.
//
// Pause: RequestPause() only sets a flag and returns at once (the UI thread must stay free, since
// the loop's display calls are carried out by the UI thread). The loop honours the flag between its
// steps - never inside a port search, a probe-port open, an identity read or a display call - and
// also between the 100 ms slices of its waits. WaitUntilPaused() blocks until the pause has taken
// effect; from then on the channel's probe is free for the caller. Resume() lets the loop go on
// with the step after the one at which it paused.
//
// Stop: ends the loop at its next step boundary and joins the thread. The wait is bounded by the
// longest single step (a port search, a probe open or an identity read, each bounded by its own
// time limits); waits of the loop itself are cut short.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/core/update_rules.h"

namespace fennwick {

class FormView;

inline constexpr int kSearchAttemptsPerDisplay = 5;
inline constexpr uint32_t kSearchIntervalMs = 1000;
inline constexpr uint32_t kAfterProbeWaitMs = 1000;
inline constexpr uint32_t kSearchDisplayWaitMs = 100;
inline constexpr uint32_t kWaitSliceMs = 100;

class DetectionLoop {
public:
    // The loop serves `channel`; the view (and its document) must outlive the loop.
    DetectionLoop(FormView& view, int channel);
    ~DetectionLoop();  // Stop()
    DetectionLoop(const DetectionLoop&) = delete;
    DetectionLoop& operator=(const DetectionLoop&) = delete;

    // Starts the thread (once).
    void Start();
    // Asks the loop to pause at its next step boundary; does not wait.
    void RequestPause();
    // Blocks until the requested pause has taken effect (true), or returns false at once when no
    // pause is requested or the loop is not running (the probe is then free as well).
    bool WaitUntilPaused();
    // Lets a paused loop (or one asked to pause) go on.
    void Resume();
    bool IsPaused() const;
    // Ends the loop after its current step and joins the thread. Safe to call more than once.
    void Stop();

    int Channel() const { return channel_; }

private:
    void Run();
    // The detection steps, from the first display to the stop: returns at the first step boundary
    // that finds the loop stopped.
    void Detect();
    // A step boundary: honours a pause; false when the loop is to stop.
    bool Checkpoint();
    // Waits through the current clock in slices, with a checkpoint before each; false on stop.
    bool Wait(uint32_t milliseconds);

    FormView& view_;
    const int channel_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool pauseRequested_ = false;
    bool paused_ = false;
    bool stopRequested_ = false;
    bool running_ = false;
};

}  // namespace fennwick
