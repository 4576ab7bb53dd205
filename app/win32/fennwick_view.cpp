#include "app/win32/fennwick_view.h"

#include "app/form/form_texts.h"
#include "app/win32/form_observer.h"
#include "app/win32/wide_text.h"
#include "host/payload.h"
#include "resources/resource_ids.h"

namespace fennwick {

void PostingReceiver::Post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    // Notifications that come before SetWindow are dropped.
    if (window_ != nullptr) PostMessageA(window_, message, wParam, lParam);
}

CFennwickView::CFennwickView(HINSTANCE instance, CFennwickDoc& document)
    : instance_(instance),
      document_(document),
      controls_(instance, dispatcher_),
      process_(systemProcess_, [this] {
          dispatcher_.Run([this] {
              if (powerHold_) powerHold_->Release();
          });
      }) {}

CFennwickView::~CFennwickView() {
    sinks_.RemoveAll();  // payload messages go to standard error again, the trace to the streams only
    dispatcher_.Close();
    core_.reset();  // waits for the workers' current steps; they reach no control any more
    powerHold_.reset();
    singleInstanceLock_.reset();
    if (updateIcon_ != nullptr) DestroyIcon(updateIcon_);
}

bool CFennwickView::Create(HWND frame) {
    form_ = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_FENNWICK_FORM), frame, DialogProc,
                               reinterpret_cast<LPARAM>(this));
    if (form_ == nullptr) return false;
    RECT rect;
    GetWindowRect(form_, &rect);
    formSize_ = {rect.right - rect.left, rect.bottom - rect.top};
    dispatcher_.SetTarget(form_);
    controls_.Attach(form_, frame);
    receiver_.SetWindow(form_);
    core_ = std::make_unique<FormView>(document_, ObservedFormControls(controls_), process_);
    powerHold_ = std::make_unique<UpdatePowerHold>(form_, frame, [this] { return UpdateRunning(); });
    sinks_.SetPayloadMessages([this](const char* text) { controls_.ShowMessage(MessageKind::kFramework, text); });
    return true;
}

void CFennwickView::OnInitialUpdate(const std::function<void()>& fitFrame) {
    // 1. One copy at a time.
    // A lock that cannot be made at all does not stop the form.
    singleInstanceLock_ = std::make_unique<InstanceLock>();
    if (singleInstanceLock_->state() == InstanceLock::State::kTakenByOther) {
        controls_.ShowMessage(MessageKind::kFramework, kSecondInstanceText);
        singleInstanceLock_.reset();
        process_.EndProcess(0);
        return;
    }
    // 2. The frame shrinks to the form.
    fitFrame();
    // Host preparation, channel paths, payload, first displays and the detection loop.
    if (!core_->InitialUpdate()) return;
    SetWindowTextW(GetParent(form_), WideFromUtf8(kWindowTitle).c_str());
    updateIcon_ = static_cast<HICON>(
        LoadImageW(instance_, MAKEINTRESOURCEW(IDI_UPDATE_ARROW), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    SendDlgItemMessageW(form_, kIdUpdateButton, BM_SETIMAGE, IMAGE_ICON,
                        reinterpret_cast<LPARAM>(updateIcon_));
    sinks_.SetMessageReceiver(&receiver_);
    sinks_.SetTraceSink(&trace_);
}

bool CFennwickView::UpdateRunning() const {
    for (const auto& flag : document_.downloading)
        if (flag.load() == 1) return true;
    return false;
}

bool CFennwickView::CanClose() { return core_ == nullptr || core_->CanCloseWindow(); }

bool CFennwickView::PreTranslate(MSG& message) {
    // IsDialogMessageW translates and dispatches what it handles, so on true the message loop must
    // not dispatch the message again.
    return form_ != nullptr && IsDialogMessageW(form_, &message);
}

INT_PTR CALLBACK CFennwickView::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return TRUE;
    }
    auto* view = reinterpret_cast<CFennwickView*>(GetWindowLongPtrW(window, DWLP_USER));
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer; they
    // get the default handling.
    if (view == nullptr) return FALSE;
    return view->HandleMessage(message, wParam, lParam);
}

INT_PTR CFennwickView::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case UiDispatcher::kRunMessage:
        dispatcher_.RunPending();
        return TRUE;
    case MSG_ENGINE_PROGRESS:
    case MSG_ENGINE_STATUS:
    case MSG_ENGINE_PROGRESS_TEXT:
        if (core_ != nullptr) {
            SetWindowLongPtrW(form_, DWLP_MSGRESULT, core_->OnEngineMessage(message, wParam, lParam));
        }
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED &&
            (LOWORD(wParam) == kIdUpdateButton || LOWORD(wParam) == kIdStartButton)) {
            if (core_ != nullptr) core_->OnUpdateCommand();
            if (powerHold_) powerHold_->Check();
            return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        return powerHold_ != nullptr && powerHold_->OnTimer(wParam) ? TRUE : FALSE;
    case WM_DESTROY:
        // From here on the workers' display calls are dropped: the controls are going away.
        powerHold_.reset();
        dispatcher_.Close();
        sinks_.SetMessageReceiver(nullptr);
        if (core_ != nullptr) core_->OnDestroyWindow();
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace fennwick
