// CFennwickApp: the application object. Start-up in order: COM for the main thread and the common
// controls; the document with its settings (a file name on the command line opens that settings
// file instead of the default one beside the program); the frame and the form; the document's
// new-document step; the form's initial update; the window shown centred. Then the message loop.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "app/core/document.h"
#include "app/win32/fennwick_view.h"
#include "app/win32/main_frame.h"

namespace fennwick {

class CFennwickApp {
public:
    explicit CFennwickApp(HINSTANCE instance);
    ~CFennwickApp();

    // Start-up; false when the program is to end at once (then Run is not called).
    bool InitInstance(int showCommand);
    // The message loop; returns the exit code.
    int Run();

private:
    HINSTANCE instance_;
    bool comInitialised_ = false;
    std::unique_ptr<CFennwickDoc> document_;
    std::unique_ptr<CFennwickView> view_;
    std::unique_ptr<CMainFrame> frame_;
};

// The folder of the running program (no trailing separator), UTF-8.
std::string ProgramFolder();
// The settings file named on the command line, or empty for none. UTF-8.
std::string CommandLineSettingsFile();

}  // namespace fennwick
