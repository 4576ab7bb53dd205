#include "app/detection_loop.h"

#include <algorithm>

#include "app/form_texts.h"
#include "app/form_view.h"
#include "common/clock.h"

namespace fennwick {

namespace {
// Thrown inside the loop's thread to leave it at a step boundary when stopped.
struct StopLoop {};
}  // namespace

DetectionLoop::DetectionLoop(FormView& view, int channel) : view_(view), channel_(channel) {}

// Destroying a std::thread that is still joinable terminates the program, so the join has to
// happen before the members go.
DetectionLoop::~DetectionLoop() { Stop(); }

void DetectionLoop::Start() {
    std::lock_guard lock(mutex_);
    // A thread that has finished stays joinable until Stop() joins it, so a second Start() does
    // nothing before then, even when running_ is already false.
    if (running_ || thread_.joinable()) return;
    running_ = true;
    stopRequested_ = false;
    thread_ = std::thread([this] { Run(); });
}

void DetectionLoop::RequestPause() {
    std::lock_guard lock(mutex_);
    // No notification is needed: setting this flag cannot make either wait condition in this class
    // true.
    pauseRequested_ = true;
}

bool DetectionLoop::WaitUntilPaused() {
    std::unique_lock lock(mutex_);
    // The running_ test matters when the loop ends before it reaches a checkpoint: paused_ would
    // then never become true and the caller would block for ever.
    changed_.wait(lock, [this] { return paused_ || !pauseRequested_ || !running_; });
    return paused_;
}

void DetectionLoop::Resume() {
    {
        std::lock_guard lock(mutex_);
        pauseRequested_ = false;
    }
    // The worker and the callers of WaitUntilPaused() wait on the same condition variable, so
    // waking just one thread could pick the wrong one.
    changed_.notify_all();
}

bool DetectionLoop::IsPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void DetectionLoop::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
    // The joinable test covers a loop never started and a repeated call; the id test keeps the
    // worker from joining itself, which std::thread reports as a deadlock error.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool DetectionLoop::Checkpoint() {
    std::unique_lock lock(mutex_);
    // A stop outranks a pause, so a loop asked for both does not park here and Stop() can finish
    // its join.
    if (pauseRequested_ && !stopRequested_) {
        paused_ = true;
        changed_.notify_all();
        // Waiting releases the mutex, which lets WaitUntilPaused() see paused_ and lets Resume()
        // or Stop() change the flags.
        changed_.wait(lock, [this] { return !pauseRequested_ || stopRequested_; });
        paused_ = false;
        changed_.notify_all();
    }
    return !stopRequested_;
}

bool DetectionLoop::Wait(uint32_t milliseconds) {
    while (milliseconds > 0) {
        if (!Checkpoint()) return false;
        // A wait of 250 ms sleeps 100, 100 and 50 ms; the minimum keeps the unsigned remainder
        // from wrapping below zero. Time spent parked in Checkpoint() is not deducted, and a wait
        // of 0 is a single checkpoint.
        const uint32_t slice = std::min(milliseconds, kWaitSliceMs);
        CurrentClock().SleepMs(slice);
        milliseconds -= slice;
    }
    return Checkpoint();
}

void DetectionLoop::Run() {
    try {
        CFennwickDoc& document = view_.GetDocument();
        const DeviceServices& services = view_.Services();
        auto step = [this] {
            if (!Checkpoint()) throw StopLoop{};
        };
        auto wait = [this](uint32_t milliseconds) {
            if (!Wait(milliseconds)) throw StopLoop{};
        };

        step();
        view_.EnableUpdateButton(false);
        step();
        view_.EnableVersionButton(true);
        step();
        // The form has just set the port number to 0, so this open normally finds no port.
        services.openProbePort(channel_, document.PortNumber(0), kProbeBaudRate);

        for (;;) {
            // 1. Nothing to do while an update runs on the channel.
            while (document.downloading[channel_].load() != 0) wait(kWaitSliceMs);

            // 2. Search until a port turns up; every fifth attempt shows the searching display.
            int attempts = 0;
            int found = 0;
            while (found == 0) {
                step();
                found = services.findModemPort();
                wait(kSearchIntervalMs);
                document.SetPortNumber(0, found);
                if (++attempts == kSearchAttemptsPerDisplay) {
                    view_.resultShown.store(0);
                    step();
                    view_.SetStatePicture(0, kStateSearching);
                    step();
                    if (!view_.ShuttingDown())
                        view_.Controls().SetControlText(kIdVersionField, kNoDeviceText);
                    step();
                    view_.ShowStatus(0, kSearchingText);
                    step();
                    view_.EnableUpdateButton(false);
                    attempts = 0;
                    wait(kSearchDisplayWaitMs);
                }
            }

            // 3. Probe the port found.
            step();
            if (const int port = document.PortNumber(0); port != 0)
                services.openProbePort(channel_, port, kProbeBaudRate);

            // 4. Who answers?
            step();
            if (services.readDeviceIdentity(channel_)) {
                step();
                view_.EnableUpdateButton(true);
                wait(kAfterProbeWaitMs);
            } else {
                step();
                int portField = document.PortNumber(0);
                services.findModemPortFallback(portField);
                document.SetPortNumber(0, portField);
                step();
                view_.ShowPort(0);
                step();
                if (!services.openProbePort(channel_, document.PortNumber(channel_), kProbeBaudRate)) {
                    document.deviceStatus[channel_].store(kDeviceNoAnswer);
                    document.SetFirmwareText(channel_, kNoPhoneText);
                    document.SetVersionSlot5(kNoPhoneText);
                } else {
                    step();
                    if (services.readDeviceIdentity(channel_)) {
                        step();
                        view_.EnableUpdateButton(true);
                        wait(kAfterProbeWaitMs);
                    }
                }
                wait(kAfterProbeWaitMs);
            }

            // 5. Show what was found.
            step();
            view_.ShowPort(0);
            step();
            view_.ShowDeviceStatus(channel_);
        }
    } catch (const StopLoop&) {
    }
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        paused_ = false;
    }
    changed_.notify_all();
}

}  // namespace fennwick
