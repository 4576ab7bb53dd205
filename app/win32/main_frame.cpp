#include "app/win32/main_frame.h"

#include <algorithm>

#include "app/form/form_texts.h"
#include "app/form/form_view.h"
#include "app/win32/fennwick_view.h"
#include "app/win32/wide_text.h"
#include "resources/resource_ids.h"

namespace fennwick {

namespace {
// Also used by FitToForm to work out the borders, so the window and that calculation must keep the
// same style.
constexpr DWORD kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
}

CMainFrame::CMainFrame(HINSTANCE instance) : instance_(instance) {
    // The system DPI (the program is DPI-aware, so this is the real one, not 96).
    if (HDC screen = GetDC(nullptr)) {
        dpiX_ = GetDeviceCaps(screen, LOGPIXELSX);
        dpiY_ = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    if (dpiX_ <= 0) dpiX_ = 96;
    if (dpiY_ <= 0) dpiY_ = 96;
}

bool CMainFrame::Create(CFennwickView& view) {
    view_ = &view;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance_;
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_MAIN_ICON),
                                                      IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_MAIN_ICON),
                                                        IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kMainFrameClass;
    if (RegisterClassExW(&windowClass) == 0) return false;

    std::wstring title = WideFromUtf8(kApplicationTitle);
    const FrameLimits limits = FrameLimitsAt(dpiX_, dpiY_);
    window_ = CreateWindowExW(0, kMainFrameClass, title.c_str(), kFrameStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, limits.max.cx, limits.max.cy, nullptr, nullptr,
                              instance_, this);
    if (window_ == nullptr) return false;
    if (!view.Create(window_)) return false;
    // The frame carries no menu.
    SetMenu(window_, nullptr);
    RECT client;
    GetClientRect(window_, &client);
    SetWindowPos(view.Window(), nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER);
    ShowWindow(view.Window(), SW_SHOW);
    return true;
}

void CMainFrame::FitToForm() {
    SIZE form = view_->FormSize();
    RECT wanted{0, 0, form.cx, form.cy};
    AdjustWindowRectEx(&wanted, kFrameStyle, FALSE, 0);
    fitted_ = FrameSizeForForm({wanted.right - wanted.left, wanted.bottom - wanted.top}, dpiX_, dpiY_);
    SetWindowPos(window_, nullptr, 0, 0, fitted_.cx, fitted_.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMainFrame::ShowCentred(int showCommand) {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT frame;
    GetWindowRect(window_, &frame);
    int width = frame.right - frame.left;
    int height = frame.bottom - frame.top;
    // A work area from 0 to 1920 and a frame 880 wide give x = 520. A frame wider than the work
    // area gets offset 0, which keeps its left edge visible.
    int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
    int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
    SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
}

LRESULT CALLBACK CMainFrame::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* frame = reinterpret_cast<CMainFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // WM_GETMINMAXINFO can arrive before WM_NCCREATE, when no object is stored yet.
    if (frame == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // CreateWindowExW has not returned yet during creation, but HandleMessage already needs the
    // handle.
    if (frame->window_ == nullptr) frame->window_ = window;
    return frame->HandleMessage(message, wParam, lParam);
}

LRESULT CMainFrame::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        const FrameLimits limits = FrameLimitsAt(dpiX_, dpiY_);
        info->ptMinTrackSize = {limits.min.cx, limits.min.cy};
        info->ptMaxTrackSize = {std::max(limits.max.cx, fitted_.cx), std::max(limits.max.cy, fitted_.cy)};
        return 0;
    }
    case WM_SIZE:
        if (view_ != nullptr && view_->Window() != nullptr && wParam != SIZE_MINIMIZED) {
            SetWindowPos(view_->Window(), nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam),
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    case WM_SETFOCUS:
        if (view_ != nullptr && view_->Window() != nullptr) SetFocus(view_->Window());
        return 0;
    case WM_QUERYENDSESSION:
        // While an update runs the session must not end (the refusal's reason is the power hold's).
        return view_ != nullptr && view_->UpdateRunning() ? FALSE : TRUE;
    case WM_CLOSE:
        if (view_ == nullptr || view_->CanClose()) DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window_, message, wParam, lParam);
    }
}

}  // namespace fennwick
