#include "app/win32/win32_form_controls.h"

#include <commctrl.h>

#include "app/form/form_texts.h"
#include "app/win32/wide_text.h"

namespace fennwick {

Win32FormControls::Win32FormControls(HINSTANCE instance, UiDispatcher& dispatcher)
    : instance_(instance), dispatcher_(dispatcher) {}

Win32FormControls::~Win32FormControls() {
    for (HBITMAP& picture : pictures_) {
        // Bitmaps loaded without LR_SHARED belong to the caller and have to be deleted.
        if (picture != nullptr) DeleteObject(picture);
        picture = nullptr;
    }
}

void Win32FormControls::Attach(HWND form, HWND owner) {
    form_ = form;
    owner_ = owner;
}

void Win32FormControls::SetControlText(int controlId, std::string_view text) {
    std::wstring wide = WideFromUtf8(text);
    dispatcher_.Run([&] { SetDlgItemTextW(form_, controlId, wide.c_str()); });
}

void Win32FormControls::EnableControl(int controlId, bool enabled) {
    dispatcher_.Run([&] {
        if (HWND control = GetDlgItem(form_, controlId)) EnableWindow(control, enabled ? TRUE : FALSE);
    });
}

void Win32FormControls::SetProgressPosition(int position) {
    dispatcher_.Run([&] { SendDlgItemMessageW(form_, kIdProgressBar, PBM_SETPOS, position, 0); });
}

void Win32FormControls::ResetProgressRange() {
    dispatcher_.Run([&] {
        SendDlgItemMessageW(form_, kIdProgressBar, PBM_SETRANGE32, 0, 100);
        SendDlgItemMessageW(form_, kIdProgressBar, PBM_SETPOS, 0, 0);
    });
}

bool Win32FormControls::LoadStatePicture(int channel, int state) {
    // Both numbers are used as array indexes below, so one out of range returns false and changes
    // nothing.
    if (channel < 0 || channel >= kDocumentChannelCount || state < 0 || state >= kStatePictureCount) {
        return false;
    }
    // Stays false when the dispatcher is closed and the work is dropped.
    bool loaded = false;
    dispatcher_.Run([&] {
        int bitmapId = kStatePictureBitmap[state];
        // Grey shades of the banner frames follow the desktop's 3-D colours.
        auto picture = static_cast<HBITMAP>(LoadImageW(instance_, MAKEINTRESOURCEW(bitmapId),
                                                       IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
        // A failed load leaves the previous picture in place.
        if (picture == nullptr) return;
        loaded = true;
        HBITMAP replaced = pictures_[channel];
        pictures_[channel] = picture;
        // Only channel 0 is shown in the picture control; pictures of other channels are just
        // kept.
        if (channel == 0) {
            HWND control = GetDlgItem(form_, kIdStatePicture);
            SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
            // The bitmap id, readable from outside (window data), tells tests which state is shown.
            SetWindowLongPtrW(control, GWLP_USERDATA, bitmapId);
        }
        // Deleted only after the control has been given the new bitmap, so it is not left with a
        // deleted one.
        if (replaced != nullptr) DeleteObject(replaced);
    });
    return loaded;
}

void Win32FormControls::ShowMessage(MessageKind kind, std::string_view text) {
    std::wstring wide = WideFromUtf8(text);
    switch (kind) {
    case MessageKind::kFramework:
        dispatcher_.Run([&] {
            MessageBoxW(owner_, wide.c_str(), WideFromUtf8(kApplicationTitle).c_str(),
                        MB_OK | MB_ICONEXCLAMATION);
        });
        break;
    case MessageKind::kAttention:
        // This box and the next bypass the dispatcher, so they appear even after it has closed.
        MessageBoxW(nullptr, wide.c_str(), L"Attention", MB_OK | MB_ICONSTOP);
        break;
    case MessageKind::kCongratulation:
        MessageBoxW(nullptr, wide.c_str(), L"Congratulation", MB_OK);
        break;
    }
}

bool Win32FormControls::AskYesNo(std::string_view text) {
    std::wstring wide = WideFromUtf8(text);
    // A question dropped by a closed dispatcher counts as answered with no.
    bool yes = false;
    dispatcher_.Run([&] {
        yes = MessageBoxW(owner_, wide.c_str(), WideFromUtf8(kApplicationTitle).c_str(),
                          MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
    });
    return yes;
}

}  // namespace fennwick
