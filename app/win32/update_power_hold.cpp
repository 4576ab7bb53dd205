#include "app/win32/update_power_hold.h"

namespace fennwick {

UpdatePowerHold::UpdatePowerHold(HWND timerWindow, HWND mainWindow, std::function<bool()> updateRunning,
                                 const PowerCalls& calls)
    : timerWindow_(timerWindow), mainWindow_(mainWindow), updateRunning_(std::move(updateRunning)),
      calls_(calls) {}

UpdatePowerHold::~UpdatePowerHold() { Release(); }

void UpdatePowerHold::Check() {
    const bool running = updateRunning_ && updateRunning_();
    if (running && request_ == nullptr) {
        request_ = std::make_unique<PowerRequest>(mainWindow_, kUpdatePowerReason, calls_);
        SetTimer(timerWindow_, kTimerId, kCheckMs, nullptr);
    } else if (!running) {
        Release();
    }
}

bool UpdatePowerHold::OnTimer(UINT_PTR timerId) {
    if (timerId != kTimerId) return false;
    Check();
    return true;
}

void UpdatePowerHold::Release() {
    if (request_ == nullptr) return;
    KillTimer(timerWindow_, kTimerId);
    request_.reset();
}

}  // namespace fennwick
