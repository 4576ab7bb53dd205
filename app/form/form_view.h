// The form view's portable core and the small contract that every front end implements.
//
//   FormControls   - what a front end offers (app/form/form_controls.h), addressed by the control ids
//                    of app/form/form_ids.h; the form's texts are in app/form/form_texts.h.
//   ProcessControl - ending the process and the host preparation steps (app/form/process_control.h).
//   FormView       - the display routines (ShowPort, ShowDeviceStatus, SetProgress,
//                    SetStatePicture, ShowStatus, StartDetection), the portable steps of the form's
//                    initial update, the "UPDATE" command, the engine messages and the close
//                    decision. It owns the detection loops and the update controller.
//
// Threads. The UI thread constructs the view, runs InitialUpdate, the commands, OnEngineMessage,
// CanCloseWindow and destroys the view. The display routines are called from the UI thread and from
// the workers (detection loop, update thread). Every FormControls call must have its effect on the
// controls before it returns, in the order the calls were made (the Win32 side sends to the UI
// thread; when called on the UI thread itself it acts directly).
//
// While the view is being destroyed the UI thread waits for the workers to finish their current
// step. Workers check ShuttingDown() before each display call, but a call already under way may still
// arrive: a FormControls implementation that needs the UI thread must not block for ever then
// (for example, answer at once without touching the controls once ShuttingDown() is true).
//
// All texts are UTF-8; the Win32 side converts to UTF-16.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/core/device_services.h"
#include "app/core/document.h"
#include "app/form/form_controls.h"
#include "app/form/process_control.h"

namespace fennwick {

class DetectionLoop;
class UpdateController;

class FormView {
public:
    // The references must outlive the view. services defaults to SystemDeviceServices(document).
    FormView(CFennwickDoc& document, FormControls& controls, ProcessControl& process);
    FormView(CFennwickDoc& document, FormControls& controls, ProcessControl& process,
             DeviceServices services);
    // Stops the detection loops and the update thread (each after its current step) and then
    // returns; the workers touch neither the view nor the document afterwards.
    ~FormView();
    FormView(const FormView&) = delete;
    FormView& operator=(const FormView&) = delete;

    CFennwickDoc& GetDocument() { return document_; }
    FormControls& Controls() { return controls_; }
    ProcessControl& Process() { return process_; }
    const DeviceServices& Services() const { return services_; }
    DetectionLoop* Detection(int channel) { return detection_[channel].get(); }
    UpdateController& Updater() { return *updater_; }

    std::atomic<int> resultShown{0};     // 1 after a passed run: ShowDeviceStatus leaves the display
    std::atomic<int> currentChannel{0};  // the channel the workers act on

    // --- Initial update (UI thread, once, before the window is shown) ---
    // The portable steps, in order: stop the connection manager; prepare the payload folder (on
    // failure: "source file path error!" and EndProcess(0), returns false); channel 0's payload
    // folder and seven paths; extract the payload and check it against the carried manifest (a
    // failed check makes "UPDATE" answer as for a missing file); payload folder into 1195; channel 0's port 0 and
    // "NULL" in version slot 5; ShowPort/ShowDeviceStatus/SetProgress(0); push the text members;
    // "NULL" firmware text, ShowDeviceStatus, StartDetection(0); "COM1" in the port field.
    // The front end does the single-instance lock before, and the window title, the button icon and
    // SetViewWindow after.
    bool InitialUpdate();

    // --- Display routines (any thread; only channel 0 reaches the controls) ---
    void ShowPort(int channel);
    void ShowDeviceStatus(int channel);
    void SetProgress(int channel, int percentage);
    void SetStatePicture(int channel, int state);
    void ShowStatus(int channel, std::string_view text);
    // A progress value of the engine: the bar at the value (kept within 0..100) and the counter
    // "<value>/100", as the engine's progress and progress-text messages show them.
    void ShowEngineProgress(int channel, int value);
    // Stops the channel's loop if it has one, sets currentChannel, starts a new loop, waits 100 ms.
    void StartDetection(int channel);

    // Enables or disables "UPDATE" (1191).
    void EnableUpdateButton(bool enabled);
    // Enables or disables the hidden button 1194.
    void EnableVersionButton(bool enabled);

    // --- Commands and messages (UI thread) ---
    // The command of 1191 and 1008: StartUpdate(0).
    void OnUpdateCommand();
    // An engine message (MSG_ENGINE_PROGRESS / _STATUS / _PROGRESS_TEXT); for a status or text
    // message lParam points to an engine-owned NUL-terminated text. Messages for channels other
    // than 0 change nothing. Returns 0.
    // Once the form's update session has begun (ShowStepsFromSession), channel 0's messages change
    // nothing here either: the session's steps show them.
    intptr_t OnEngineMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
    // From now on the engine's steps on channel 0 are shown from the update session's events, not
    // from the engine's messages (which may still arrive, queued or passed on by a front end's
    // receiver). Any thread; not undone.
    void ShowStepsFromSession() { stepsFromSession_.store(true); }
    // The main window is being closed. No channel downloading: true (close normally). Otherwise asks
    // "Downloading, are you sure exit ?": Yes ends the process (exit code 0, payload left on disk)
    // and returns false; No returns false and changes nothing.
    bool CanCloseWindow();
    // The form's window is being destroyed: removes the payload folder.
    void OnDestroyWindow();

    // False when the payload failed its check after extraction: every press of "UPDATE" then
    // answers "Please select the correct file!", as for a missing file.
    bool PayloadIntact() const { return payloadIntact_.load(); }

    // True once destruction has begun; workers then stop reaching the controls.
    bool ShuttingDown() const { return shuttingDown_.load(); }
    // The text member bound to 1190 (software version), as the last ShowDeviceStatus set it.
    std::string VersionMember() const;

private:
    void PushTextMembers();

    CFennwickDoc& document_;
    FormControls& controls_;
    ProcessControl& process_;
    DeviceServices services_;
    std::atomic<bool> shuttingDown_{false};
    std::atomic<bool> payloadIntact_{false};
    std::atomic<bool> stepsFromSession_{false};
    mutable std::mutex memberMutex_;
    std::string versionMember_;
    std::array<std::unique_ptr<DetectionLoop>, kDocumentChannelCount> detection_;
    std::unique_ptr<UpdateController> updater_;
};

// "COM%d" with the number, or "NULL" for 0.
std::string PortText(int portNumber);

}  // namespace fennwick
