// The form-controls seam of the test build of fennwick.exe (fennwick-recorded.exe, never shipped):
// every text and state picture the portable view gives the form is appended, as it is given, to
// the file named by FENNWICK_FORM_RECORD, then the call goes on to the real controls. A scenario
// reads the file to see texts the form shows too briefly to be caught from outside (the fail text
// of a failed update, shown just before the program ends). Lines, in UTF-8:
//   text <control id> <text>
//   picture <channel> <state>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/win32/form_observer.h"

namespace fennwick {
namespace {

class RecordingControls final : public FormControls {
public:
    RecordingControls(FormControls& inner, std::FILE* file) : inner_(inner), file_(file) {}

    void SetControlText(int controlId, std::string_view text) override {
        Record("text " + std::to_string(controlId) + " " + std::string(text));
        inner_.SetControlText(controlId, text);
    }
    void EnableControl(int controlId, bool enabled) override { inner_.EnableControl(controlId, enabled); }
    void SetProgressPosition(int position) override { inner_.SetProgressPosition(position); }
    void ResetProgressRange() override { inner_.ResetProgressRange(); }
    bool LoadStatePicture(int channel, int state) override {
        Record("picture " + std::to_string(channel) + " " + std::to_string(state));
        return inner_.LoadStatePicture(channel, state);
    }
    void ShowMessage(MessageKind kind, std::string_view text) override { inner_.ShowMessage(kind, text); }
    bool AskYesNo(std::string_view text) override { return inner_.AskYesNo(text); }

private:
    // Written through at once: the program may end right after the call.
    void Record(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fputs((line + "\n").c_str(), file_);
        std::fflush(file_);
    }

    FormControls& inner_;
    std::FILE* file_;
    std::mutex mutex_;
};

}  // namespace

FormControls& ObservedFormControls(FormControls& controls) {
    const char* path = std::getenv("FENNWICK_FORM_RECORD");
    std::FILE* file = path && *path ? std::fopen(path, "ab") : nullptr;
    if (file == nullptr) return controls;
    static RecordingControls recorder(controls, file);
    return recorder;
}

}  // namespace fennwick
