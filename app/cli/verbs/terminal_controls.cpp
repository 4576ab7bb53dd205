/*
 * Turns the form's control updates into terminal output and its message boxes into printed
 * messages and questions. SetControlText stores each text under the mutex, then passes the port
 * field, status line and counter on to TerminalOutput once the lock is released. ShowMessage and
 * AskYesNo wait for standard input only on the constructing thread; Ask leaves that rule to its
 * caller. Engine messages come in through TerminalReceiver, which counts them before the view sees
 * them.
 */
#include "app/cli/verbs/terminal_controls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/port_discovery.h"

#include "app/form/form_texts.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/verbs/verb_run.h"
#include "engine/notifications.h"

namespace fennwick::cli {

namespace {

// Indexed by the state number, so the order must match the form's states; LoadStatePicture checks
// the range before it reads here.
const char* const kStateNames[kStatePictureCount] = {"Ready", "Running", "Pass", "Fail", "Searching"};

}  // namespace

TerminalControls::TerminalControls(TerminalOutput& output, bool autoYes, bool interactive)
    : output_(output),
      autoYes_(autoYes),
      interactive_(interactive),
      mainThread_(std::this_thread::get_id()) {}

void TerminalControls::SetPortAlias(int number, const std::string& text) {
    std::lock_guard lock(mutex_);
    aliasFrom_ = "COM" + std::to_string(number);
    aliasTo_ = text;
}

void TerminalControls::SetPortLabel(std::function<std::string(int)> label) {
    std::lock_guard lock(mutex_);
    portLabel_ = std::move(label);
}

void TerminalControls::ShowPortNow(int number) {
    if (!showPort_.load() || output_.Mode().json) return;
    PrintPort(PortText(number));
}

// Needs mutex_ free on entry. The label function runs with the lock held, so it must not call back
// into a method of this object that takes it.
void TerminalControls::PrintPort(const std::string& text) {
    std::string shown = text, label;
    {
        std::lock_guard lock(mutex_);
        if (!aliasFrom_.empty() && shown == aliasFrom_) shown = aliasTo_;
        label = shown;
        // Only an unaliased "COM" followed by digits alone is named: "COM7" calls portLabel_(7),
        // while "NULL", "COM" or an alias is printed unchanged.
        if (portLabel_ && shown == text && text.rfind("COM", 0) == 0 && text.size() > 3 &&
            text.find_first_not_of("0123456789", 3) == std::string::npos)
            label = portLabel_(std::atoi(text.c_str() + 3));
    }
    // The label may be a device's name: shown as a field (JSON keeps the port field's text).
    output_.Port(shown, EscapeControls(label));
}

std::string TerminalControls::CongratulationText() const {
    std::lock_guard lock(mutex_);
    return congratulation_;
}

std::string TerminalControls::Text(int controlId) const {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(controlId);
    return it == texts_.end() ? std::string() : it->second;
}

void TerminalControls::SetControlText(int controlId, std::string_view text) {
    const std::string shown(text);
    {
        std::lock_guard lock(mutex_);
        texts_[controlId] = shown;
    }
    switch (controlId) {
    case kIdPortField:
        if (showPort_.load()) PrintPort(shown);
        break;
    case kIdStatusLine: output_.Status(shown); break;
    case kIdProgressCounter: output_.Counter(shown); break;
    default: break;  // hidden controls: state only
    }
}

void TerminalControls::EnableControl(int controlId, bool enabled) {
    {
        std::lock_guard lock(mutex_);
        enabled_[controlId] = enabled;
    }
    // Mirrored in an atomic so that UpdateEnabled() can be polled without the mutex.
    if (controlId == kIdUpdateButton) updateEnabled_.store(enabled);
}

void TerminalControls::SetProgressPosition(int position) { output_.BarPosition(position); }

void TerminalControls::ResetProgressRange() { output_.BarPosition(0); }

bool TerminalControls::LoadStatePicture(int channel, int state) {
    if (state < 0 || state >= kStatePictureCount) return false;
    // A valid state on another channel is accepted with true but prints nothing.
    if (channel == 0) output_.State(kStateNames[state]);
    return true;
}

void TerminalControls::ShowMessage(MessageKind kind, std::string_view text) {
    const char* caption = kApplicationTitle;
    if (kind == MessageKind::kAttention) {
        caption = "Attention";
        attentionShown_.store(true);
    } else if (kind == MessageKind::kCongratulation) {
        caption = "Congratulation";
        // The lock ends with this branch, before the message is printed.
        std::lock_guard lock(mutex_);
        congratulation_ = text;
    }
    output_.Message(caption, text);
    if (kind == MessageKind::kFramework && interactive_ && !autoYes_ &&
        std::this_thread::get_id() == mainThread_) {
        // Ctrl-C, SIGTERM or SIGHUP ends the wait as Enter would; the caller looks at its counters.
        const int signals = SignalsCaught();
        output_.Ask(output_.Pick("Press Enter to continue. ", "Weiter mit der Eingabetaste. "));
        char line[256];
        // Clearing the stream's end-of-file and error state lets a later question read again.
        if (!WaitForInput(signals) || !std::fgets(line, sizeof line, stdin)) std::clearerr(stdin);
        output_.EndQuestion();
    }
}

bool TerminalControls::AskYesNo(std::string_view text) {
    // A question from a worker cannot wait for the terminal; no worker asks one today.
    if (std::this_thread::get_id() != mainThread_) return autoYes_;
    // An empty line means no, so a stray Enter confirms nothing; the end of input or a stop signal
    // means yes.
    return Ask(std::string(text), false, true);
}

bool TerminalControls::Ask(std::string_view question, bool onEmpty, bool onEnd) {
    // The qualifier is needed: a bare AskYesNo would find the member function. Typed answers are
    // echoed when no person is at the terminal.
    return cli::AskYesNo(output_, std::string(question), autoYes_, !interactive_, onEmpty, onEnd);
}

void TerminalReceiver::Post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    posts_.fetch_add(1);
    // A progress message with another wParam skips the output but is still counted and still
    // reaches the view.
    if (message == MSG_ENGINE_PROGRESS && wParam == 0) output_.EngineProgress(static_cast<int>(lParam));
    view_.OnEngineMessage(message, wParam, lParam);
}

}  // namespace fennwick::cli
