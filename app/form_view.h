// The form view's portable core and the small contract that every front end implements.
//
//   FormControls   - what a front end offers: texts, enable states, the progress bar, the state
//                    picture and message boxes, addressed by the control ids below.
//   ProcessControl - ending the process and the host preparation steps (tests record instead).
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

#include "app/device_services.h"
#include "app/document.h"

namespace fennwick {

// Control ids of the form (dialog 101).
inline constexpr int kIdProgressBar = 1024;       // progress bar, range 0..100
inline constexpr int kIdProgressCounter = 1101;   // "0/100"
inline constexpr int kIdPortField = 1189;         // "COM%d" / "NULL"
inline constexpr int kIdVersionField = 1190;      // hidden: software version
inline constexpr int kIdUpdateButton = 1191;      // "UPDATE"
inline constexpr int kIdStatusLine = 1193;        // one-line status text
inline constexpr int kIdVersionButton = 1194;     // hidden "Software version" button
inline constexpr int kIdPayloadFolderField = 1195;  // hidden: payload folder path
inline constexpr int kIdStatePicture = 1196;      // hidden state picture
inline constexpr int kIdStartButton = 1008;       // hidden twin of "UPDATE", same command
inline constexpr int kIdVersionStatic = 5000;     // hidden: software version
inline constexpr int kIdSearchLabel = 1000;       // hidden "ricerca"
inline constexpr int kIdWaitLabel = 103;          // hidden "In attesa"
inline constexpr int kIdUnusedField = 1192;       // hidden, unused
inline constexpr int kIdUnusedButton = 1198;      // hidden "Button1", unused
inline constexpr int kIdInstruction1 = 1199;
inline constexpr int kIdInstruction2 = 1200;
inline constexpr int kIdInstruction3 = 1201;
inline constexpr int kIdInstruction4 = 1202;
inline constexpr int kIdInstruction5 = 1203;

// The state picture numbers callers pass to SetStatePicture.
enum StatePicture : int {
    kStateReady = 0,
    kStateRunning = 1,
    kStatePass = 2,
    kStateFail = 3,
    kStateSearching = 4,
};
inline constexpr int kStatePictureCount = 5;
// Bitmap resource of each state, and the message shown when it cannot be loaded.
inline constexpr int kStatePictureBitmap[kStatePictureCount] = {215, 216, 214, 213, 212};
inline constexpr const char* kStatePictureLoadFailText[kStatePictureCount] = {
    "Load Ready icon fail!", "Load Running icon fail!", "Load Pass icon fail!",
    "Load Fail icon fail!", "Load Fail icon fail!"};
inline constexpr const char* kUnknownStateText = "unknow state!";

// Texts of the form.
inline constexpr const char* kApplicationTitle = "Fennwick";
inline constexpr const char* kWindowTitle = "DL_BX470_PLV_AT_EUV1.00.07";
inline constexpr const char* kSearchingText = "Suche...";
inline constexpr const char* kReadyText =
    "Bereit...Dr\xc3\xbc" "cken Sie den 'UPDATE' button um zu starten.";
inline constexpr const char* kInitialPortText = "COM1";
inline constexpr const char* kSecondInstanceText = "The update tool is running now!";
inline constexpr const char* kPayloadFolderErrorText = "source file path error!";
inline constexpr const char* kCloseWhileDownloadingText = "Downloading, are you sure exit ?";
inline constexpr const char* kConnectionManagerName = "Quillon_Launcher.exe";

// Message box kinds. Every box has an OK button (AskYesNo: Yes and No) and blocks the caller until
// it is closed.
enum class MessageKind {
    kFramework,       // caption "Fennwick", warning icon, owned by the main window (disabled meanwhile)
    kAttention,       // caption "Attention", stop icon, no owner
    kCongratulation,  // caption "Congratulation", no icon, no owner
};

class FormControls {
public:
    virtual ~FormControls() = default;
    // The control shows the text (hidden controls keep it as state).
    virtual void SetControlText(int controlId, std::string_view text) = 0;
    // Enables or disables the control.
    virtual void EnableControl(int controlId, bool enabled) = 0;
    // Moves the progress bar (kIdProgressBar) to position (0..100); the range stays.
    virtual void SetProgressPosition(int position) = 0;
    // Sets the progress bar's range to 0..100 and its position to 0.
    virtual void ResetProgressRange() = 0;
    // Loads the bitmap of state (0..4) as the channel's picture, releasing the one it replaces, and
    // shows it in kIdStatePicture when channel is 0. False when the bitmap cannot be loaded; then
    // nothing changes. The front end owns the pictures and releases them when it is destroyed.
    virtual bool LoadStatePicture(int channel, int state) = 0;
    // Shows a message box and returns when it is closed.
    virtual void ShowMessage(MessageKind kind, std::string_view text) = 0;
    // Framework box (caption "Fennwick", warning icon) with Yes and No; true for Yes.
    virtual bool AskYesNo(std::string_view text) = 0;
};

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Ends the process at once with the exit code: no window is destroyed, only the run time's own
    // exit work runs. A test implementation records the call and returns; callers stop their work
    // straight after calling it.
    virtual void EndProcess(int exitCode) = 0;
    // Removes the payload folder with its files (RemovePayloadFolder). True when it is gone.
    virtual bool RemovePayloadFolder() = 0;
    // Host preparation of the initial update.
    virtual bool StopConnectionManager() = 0;  // StopProcessByName("Quillon_Launcher.exe")
    virtual bool PreparePayloadFolder() = 0;   // the three folder levels
    virtual void ExtractPayload() = 0;         // the seven files; failures reported by the payload code
    // Checks the extracted files against the SHA-256 manifest carried beside the set (straight
    // after ExtractPayload, before any AT command). False when a file is missing or differs.
    virtual bool CheckPayload() = 0;
    virtual std::string PayloadFolder() = 0;   // where the payload lives
};

// The real thing: flushes the standard streams and ends the process with std::_Exit; the host
// functions of host/payload.h and host/process_guard.h.
class SystemProcessControl : public ProcessControl {
public:
    void EndProcess(int exitCode) override;
    bool RemovePayloadFolder() override;
    bool StopConnectionManager() override;
    bool PreparePayloadFolder() override;
    void ExtractPayload() override;
    bool CheckPayload() override;  // CheckExtractedPayload (host/payload_manifest.h)
    std::string PayloadFolder() override;
};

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
    intptr_t OnEngineMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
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
    mutable std::mutex memberMutex_;
    std::string versionMember_;
    std::array<std::unique_ptr<DetectionLoop>, kDocumentChannelCount> detection_;
    std::unique_ptr<UpdateController> updater_;
};

// "COM%d" with the number, or "NULL" for 0.
std::string PortText(int portNumber);

}  // namespace fennwick
