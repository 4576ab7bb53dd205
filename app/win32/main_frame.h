// CMainFrame: the main window. A caption, a system menu and a minimise box only (no menu, no sizing
// border, no maximise box), icon 128, title "Fennwick" until the form sets its own. Its client
// area is the form, and its size follows the form's: the frame around the dialog's rectangle, at
// least 780 x 490 pixels. The size limits (780 x 490 to 880 x 590) are pixels at 96 DPI: the program
// declares itself DPI-aware, so at another system DPI they are scaled with it, and the upper one is
// raised to the form's frame where a larger form would otherwise be cut off.
#pragma once

#include <windows.h>

#include "app/win32/frame_size.h"

namespace fennwick {

class CFennwickView;

inline constexpr const wchar_t* kMainFrameClass = L"FennwickMainFrame";

class CMainFrame {
public:
    explicit CMainFrame(HINSTANCE instance);
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Creates the (hidden) frame window and, inside it, the view's form. False on failure.
    bool Create(CFennwickView& view);
    HWND Window() const { return window_; }

    // Sizes the frame to fit the form (see FrameSizeForForm).
    void FitToForm();
    // Shows the frame centred on the desktop's work area and paints it at once.
    void ShowCentred(int showCommand);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE instance_;
    HWND window_ = nullptr;
    CFennwickView* view_ = nullptr;
    int dpiX_ = 96;
    int dpiY_ = 96;
    SIZE fitted_{0, 0};  // the frame's size for the form, once known
};

}  // namespace fennwick
