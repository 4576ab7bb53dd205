// CMainFrame: the main window. A caption, a system menu and a minimise box only (no menu, no sizing
// border, no maximise box), icon 128, title "Fennwick" until the form sets its own, size kept
// between 780 x 490 and 880 x 590 pixels. Its client area is the form.
#pragma once

#include <windows.h>

namespace fennwick {

class CFennwickView;

inline constexpr const wchar_t* kMainFrameClass = L"FennwickMainFrame";
inline constexpr SIZE kFrameMinSize{780, 490};
inline constexpr SIZE kFrameMaxSize{880, 590};

class CMainFrame {
public:
    explicit CMainFrame(HINSTANCE instance);
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Creates the (hidden) frame window and, inside it, the view's form. False on failure.
    bool Create(CFennwickView& view);
    HWND Window() const { return window_; }

    // Shrinks the frame (never enlarges it) to fit the form, within the size limits.
    void FitToForm();
    // Shows the frame centred on the desktop's work area and paints it at once.
    void ShowCentred(int showCommand);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    HINSTANCE instance_;
    HWND window_ = nullptr;
    CFennwickView* view_ = nullptr;
};

// The size limits applied to a wanted window size.
SIZE ClampFrameSize(SIZE wanted);

}  // namespace fennwick
