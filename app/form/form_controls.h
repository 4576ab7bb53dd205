// FormControls: what a front end offers the form's core - texts, enable states, the progress bar,
// the state picture and message boxes, addressed by the control ids and state numbers of
// app/form/form_ids.h. The Win32 form and the terminal implement it; tests record the calls.
//
// Every call must have its effect on the controls before it returns, in the order the calls were
// made (the Win32 side sends to the UI thread; when called on the UI thread itself it acts
// directly). While the view is being destroyed a call already under way may still arrive: an
// implementation that needs the UI thread must not block for ever then (see app/form/form_view.h).
// All texts are UTF-8; the Win32 side converts to UTF-16.
#pragma once

#include <string_view>

#include "app/form/form_ids.h"

namespace fennwick {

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

}  // namespace fennwick
