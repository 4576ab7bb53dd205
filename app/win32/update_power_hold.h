// The form's hold on the system while an update runs: a PowerRequest (host/power_request.h) for
// the main window, so that the PC neither sleeps nor lets the session end in the middle of a flash.
//
// An update runs while a channel is downloading (the flag the close question looks at too). The
// hold takes the request when it is told an update may have started (Check, after the command)
// and looks again every kCheckMs on a timer of its own while it holds one; it gives the request
// back as soon as no channel downloads, when Release is called (the process is about to end) and
// when it is destroyed. Every call on the UI thread, the thread that made the main window.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "app/form/process_control.h"
#include "host/power_request.h"

namespace fennwick {

// The reason Windows shows for the refused end of the session.
inline constexpr const char* kUpdatePowerReason =
    "Das Modem wird aktualisiert. Bitte warten Sie, bis das Update beendet ist.";

class UpdatePowerHold {
public:
    static constexpr UINT_PTR kTimerId = 0x5057;
    static constexpr UINT kCheckMs = 250;

    // timerWindow receives the hold's WM_TIMER (pass it to OnTimer); mainWindow is the one whose
    // refusal Windows shows. updateRunning is asked on the UI thread.
    UpdatePowerHold(HWND timerWindow, HWND mainWindow, std::function<bool()> updateRunning,
                    const PowerCalls& calls = SystemPowerCalls());
    ~UpdatePowerHold();
    UpdatePowerHold(const UpdatePowerHold&) = delete;
    UpdatePowerHold& operator=(const UpdatePowerHold&) = delete;

    // Takes the request when an update runs and none is held; gives it back when none runs.
    void Check();
    // WM_TIMER of timerWindow: true when the timer was the hold's (then Check has run).
    bool OnTimer(UINT_PTR timerId);
    // Gives the request back now, whatever runs.
    void Release();
    bool Held() const { return request_ != nullptr; }

private:
    HWND timerWindow_;
    HWND mainWindow_;
    std::function<bool()> updateRunning_;
    const PowerCalls& calls_;
    std::unique_ptr<PowerRequest> request_;
};

// A ProcessControl that runs beforeEnd (on the calling thread) before the inner one ends the
// process; everything else is passed on as it is.
class EndNotifyingProcessControl final : public ProcessControl {
public:
    EndNotifyingProcessControl(ProcessControl& inner, std::function<void()> beforeEnd)
        : inner_(inner), beforeEnd_(std::move(beforeEnd)) {}

    void EndProcess(int exitCode) override {
        if (beforeEnd_) beforeEnd_();
        inner_.EndProcess(exitCode);
    }
    bool RemovePayloadFolder() override { return inner_.RemovePayloadFolder(); }
    bool StopConnectionManager() override { return inner_.StopConnectionManager(); }
    bool PreparePayloadFolder() override { return inner_.PreparePayloadFolder(); }
    void ExtractPayload() override { inner_.ExtractPayload(); }
    bool CheckPayload() override { return inner_.CheckPayload(); }
    std::string PayloadFolder() override { return inner_.PayloadFolder(); }

private:
    ProcessControl& inner_;
    std::function<void()> beforeEnd_;
};

}  // namespace fennwick
