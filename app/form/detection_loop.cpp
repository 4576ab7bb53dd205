#include "app/form/detection_loop.h"

#include <algorithm>

#include "app/form/form_texts.h"
#include "app/form/form_view.h"
#include "common/clock.h"

namespace fennwick {

DetectionLoop::DetectionLoop(FormView& view, int channel) : view_(view), channel_(channel) {}

DetectionLoop::~DetectionLoop() { Stop(); }

void DetectionLoop::Start() {
    std::lock_guard lock(mutex_);
    if (running_ || thread_.joinable()) return;
    running_ = true;
    stopRequested_ = false;
    thread_ = std::thread([this] { Run(); });
}

void DetectionLoop::RequestPause() {
    std::lock_guard lock(mutex_);
    pauseRequested_ = true;
}

bool DetectionLoop::WaitUntilPaused() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return paused_ || !pauseRequested_ || !running_; });
    return paused_;
}

void DetectionLoop::Resume() {
    {
        std::lock_guard lock(mutex_);
        pauseRequested_ = false;
    }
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
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool DetectionLoop::Checkpoint() {
    std::unique_lock lock(mutex_);
    if (pauseRequested_ && !stopRequested_) {
        paused_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pauseRequested_ || stopRequested_; });
        paused_ = false;
        changed_.notify_all();
    }
    return !stopRequested_;
}

bool DetectionLoop::Wait(uint32_t milliseconds) {
    while (milliseconds > 0) {
        if (!Checkpoint()) return false;
        const uint32_t slice = std::min(milliseconds, kWaitSliceMs);
        CurrentClock().SleepMs(slice);
        milliseconds -= slice;
    }
    return Checkpoint();
}

void DetectionLoop::Run() {
    Detect();
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        paused_ = false;
    }
    changed_.notify_all();
}

void DetectionLoop::Detect() {
    CFennwickDoc& document = view_.GetDocument();
    const DeviceServices& services = view_.Services();

    if (!Checkpoint()) return;
    view_.EnableUpdateButton(false);
    if (!Checkpoint()) return;
    view_.EnableVersionButton(true);
    if (!Checkpoint()) return;
    // The form has just set the port number to 0, so this open normally finds no port.
    services.openProbePort(channel_, document.PortNumber(0), kProbeBaudRate);

    for (;;) {
        // 1. Nothing to do while an update runs on the channel.
        while (document.downloading[channel_].load() != 0)
            if (!Wait(kWaitSliceMs)) return;

        // 2. Search until a port turns up; every fifth attempt shows the searching display.
        int attempts = 0;
        int found = 0;
        while (found == 0) {
            if (!Checkpoint()) return;
            found = services.findModemPort();
            if (!Wait(kSearchIntervalMs)) return;
            document.SetPortNumber(0, found);
            if (++attempts == kSearchAttemptsPerDisplay) {
                view_.resultShown.store(0);
                if (!Checkpoint()) return;
                view_.SetStatePicture(0, kStateSearching);
                if (!Checkpoint()) return;
                if (!view_.ShuttingDown())
                    view_.Controls().SetControlText(kIdVersionField, kNoDeviceText);
                if (!Checkpoint()) return;
                view_.ShowStatus(0, kSearchingText);
                if (!Checkpoint()) return;
                view_.EnableUpdateButton(false);
                attempts = 0;
                if (!Wait(kSearchDisplayWaitMs)) return;
            }
        }

        // 3. Probe the port found.
        if (!Checkpoint()) return;
        if (const int port = document.PortNumber(0); port != 0)
            services.openProbePort(channel_, port, kProbeBaudRate);

        // 4. Who answers?
        if (!Checkpoint()) return;
        if (services.readDeviceIdentity(channel_)) {
            if (!Checkpoint()) return;
            view_.EnableUpdateButton(true);
            if (!Wait(kAfterProbeWaitMs)) return;
        } else {
            if (!Checkpoint()) return;
            int portField = document.PortNumber(0);
            services.findModemPortFallback(portField);
            document.SetPortNumber(0, portField);
            if (!Checkpoint()) return;
            view_.ShowPort(0);
            if (!Checkpoint()) return;
            if (!services.openProbePort(channel_, document.PortNumber(channel_), kProbeBaudRate)) {
                document.deviceStatus[channel_].store(kDeviceNoAnswer);
                document.SetFirmwareText(channel_, kNoPhoneText);
                document.SetVersionSlot5(kNoPhoneText);
            } else {
                if (!Checkpoint()) return;
                if (services.readDeviceIdentity(channel_)) {
                    if (!Checkpoint()) return;
                    view_.EnableUpdateButton(true);
                    if (!Wait(kAfterProbeWaitMs)) return;
                }
            }
            if (!Wait(kAfterProbeWaitMs)) return;
        }

        // 5. Show what was found.
        if (!Checkpoint()) return;
        view_.ShowPort(0);
        if (!Checkpoint()) return;
        view_.ShowDeviceStatus(channel_);
    }
}

}  // namespace fennwick
