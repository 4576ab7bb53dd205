// CFennwickView: the form (dialog 101) as the child of the main frame, with the portable FormView
// behind it. It takes the single-instance lock, runs the form's initial update, turns button
// commands and the engine's posted messages into FormView calls, holds the system awake while an
// update runs (UpdatePowerHold), writes the engine's trace to a log file besides the standard
// streams (TraceFile), and removes the payload folder when its window is destroyed.
#pragma once

#include <windows.h>

#include <memory>

#include "app/core/document.h"
#include "app/form/form_view.h"
#include "app/core/front_end_sinks.h"
#include "app/win32/trace_file.h"
#include "app/win32/ui_dispatcher.h"
#include "app/win32/update_power_hold.h"
#include "app/win32/win32_form_controls.h"
#include "engine/notifications.h"
#include "host/instance_lock.h"

namespace fennwick {

// Engine notifications as messages posted to the form's window (PostMessageA; never waits).
class PostingReceiver final : public NotificationReceiver {
public:
    void SetWindow(HWND window) { window_ = window; }
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override;

private:
    HWND window_ = nullptr;
};

class CFennwickView {
public:
    CFennwickView(HINSTANCE instance, CFennwickDoc& document);
    // Stops the workers (after their current step), releases the pictures and the lock.
    ~CFennwickView();
    CFennwickView(const CFennwickView&) = delete;
    CFennwickView& operator=(const CFennwickView&) = delete;

    // Creates the form window as a child of frame. False when the dialog cannot be created.
    bool Create(HWND frame);
    HWND Window() const { return form_; }
    // The form's size in pixels as laid out from its dialog units.
    SIZE FormSize() const { return formSize_; }

    // The initial update, before the frame is first shown. Ends the process (exit code 0) for a
    // second copy of the program or an unusable payload folder. fitFrame is called once the form
    // exists, to let the frame shrink to it.
    void OnInitialUpdate(const std::function<void()>& fitFrame);

    // The frame is being closed: true to go on with the close (see FormView::CanCloseWindow).
    bool CanClose();

    // For the message loop: keyboard navigation between the form's controls.
    bool PreTranslate(MSG& message);

    FormView& Core() { return *core_; }

    // A channel is downloading: the end of the session is refused (WM_QUERYENDSESSION).
    bool UpdateRunning() const;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE instance_;
    CFennwickDoc& document_;
    UiDispatcher dispatcher_;
    Win32FormControls controls_;
    SystemProcessControl systemProcess_;
    // Gives the power request back before the process ends (any thread).
    EndNotifyingProcessControl process_;
    std::unique_ptr<FormView> core_;
    PostingReceiver receiver_;
    TraceFile trace_;
    std::unique_ptr<UpdatePowerHold> powerHold_;  // UI thread only
    // The engine's receiver and the payload messages, taken out first thing in the destructor.
    ScopedFrontEndSinks sinks_;
    HWND form_ = nullptr;
    SIZE formSize_{0, 0};
    std::unique_ptr<InstanceLock> singleInstanceLock_;  // shared with fennwick-cli
    HICON updateIcon_ = nullptr;
};

}  // namespace fennwick
