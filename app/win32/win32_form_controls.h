// The form's controls as the portable view sees them (FormControls), on a Win32 dialog.
//
// Every call may come from any thread. Calls that touch the controls or show a framework box are
// carried out on the UI thread (at once when called there, otherwise through the UiDispatcher, so
// the caller waits until the effect has happened). The "Attention" and "Congratulation" boxes have
// no owner and are shown on the calling thread. Texts arrive as UTF-8 and go to the W calls.
#pragma once

#include <windows.h>

#include <array>

#include "app/form/form_view.h"
#include "app/win32/ui_dispatcher.h"

namespace fennwick {

class Win32FormControls final : public FormControls {
public:
    Win32FormControls(HINSTANCE instance, UiDispatcher& dispatcher);
    ~Win32FormControls() override;  // releases the loaded state pictures
    Win32FormControls(const Win32FormControls&) = delete;
    Win32FormControls& operator=(const Win32FormControls&) = delete;

    // The dialog holding the controls and the window that owns framework boxes. UI thread.
    void Attach(HWND form, HWND owner);

    void SetControlText(int controlId, std::string_view text) override;
    void EnableControl(int controlId, bool enabled) override;
    void SetProgressPosition(int position) override;
    void ResetProgressRange() override;
    bool LoadStatePicture(int channel, int state) override;
    void ShowMessage(MessageKind kind, std::string_view text) override;
    bool AskYesNo(std::string_view text) override;

private:
    HINSTANCE instance_;
    UiDispatcher& dispatcher_;
    HWND form_ = nullptr;
    HWND owner_ = nullptr;
    std::array<HBITMAP, kDocumentChannelCount> pictures_{};  // UI thread only
};

}  // namespace fennwick
