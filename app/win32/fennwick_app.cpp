#include "app/win32/fennwick_app.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include "app/form/form_texts.h"
#include "app/win32/wide_text.h"

namespace fennwick {

namespace {

void FrameworkMessage(HWND owner, const std::string& text) {
    MessageBoxW(owner, WideFromUtf8(text).c_str(), WideFromUtf8(kApplicationTitle).c_str(),
                MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // The call returns the length without the terminator, or the whole buffer size when the
        // path was cut. Only a length below the size is therefore a complete path: one of 300
        // characters fills the first 260, the buffer doubles to 520 and the second call returns
        // 300.
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return ".";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return Utf8FromWide(slash == std::wstring::npos ? L"." : path.substr(0, slash));
}

std::string CommandLineSettingsFile() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string file;
    if (arguments != nullptr) {
        // Element 0 is the program's own name, so the settings file is element 1; further
        // arguments are ignored.
        if (count >= 2) file = Utf8FromWide(arguments[1]);
        LocalFree(arguments);
    }
    return file;
}

CFennwickApp::CFennwickApp(HINSTANCE instance) : instance_(instance) {}

CFennwickApp::~CFennwickApp() {
    view_.reset();  // stops the workers before the document goes
    frame_.reset();
    document_.reset();
    // Balances only a CoInitialize that succeeded, which includes the S_FALSE result for a thread
    // already initialised.
    if (comInitialised_) CoUninitialize();
}

bool CFennwickApp::InitInstance(int showCommand) {
    comInitialised_ = SUCCEEDED(CoInitialize(nullptr));  // a failure is ignored
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    document_ = std::make_unique<CFennwickDoc>();
    std::string settingsFile = CommandLineSettingsFile();
    if (!settingsFile.empty()) {
        std::string error;
        // A named file that cannot be read ends the start-up; the default file is not tried
        // instead.
        if (!document_->ReadSettingsFile(settingsFile, error)) {
            FrameworkMessage(nullptr, error);
            return false;
        }
    } else {
        settingsFile = CFennwickDoc::DefaultSettingsPath(ProgramFolder());
    }

    view_ = std::make_unique<CFennwickView>(instance_, *document_);
    frame_ = std::make_unique<CMainFrame>(instance_);
    if (!frame_->Create(*view_)) {
        FrameworkMessage(nullptr, "Failed to create empty document.");
        return false;
    }
    HWND frameWindow = frame_->Window();
    document_->OnNewDocument(settingsFile,
                             [frameWindow](const std::string& text) { FrameworkMessage(frameWindow, text); });
    view_->OnInitialUpdate([this] { frame_->FitToForm(); });
    frame_->ShowCentred(showCommand);
    return true;
}

int CFennwickApp::Run() {
    MSG message;
    BOOL result;
    // GetMessageW gives 0 for WM_QUIT but -1 for an error, so a plain truth test would dispatch a
    // message that was never filled in.
    while ((result = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (result == -1) break;
        if (view_->PreTranslate(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return result == -1 ? 1 : static_cast<int>(message.wParam);
}

}  // namespace fennwick

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    fennwick::CFennwickApp app(instance);
    if (!app.InitInstance(showCommand)) return 0;
    const int exitCode = app.Run();
    // The window is gone and has removed the payload folder. A worker may be inside a read of the
    // modem's identity for many seconds more; it is not waited for: the process ends now, which
    // also releases the single-instance lock for the next start.
    fennwick::SystemProcessControl().EndProcess(exitCode);
    return exitCode;
}
