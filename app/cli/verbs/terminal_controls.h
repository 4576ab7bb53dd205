// The form of fennwick.exe as text: a FormControls that shows the port field, status line,
// progress bar and counter through TerminalOutput, keeps the hidden controls as plain state, and
// turns message boxes into printed messages and questions.
//
// Questions are asked only on the main thread (the thread that constructed the object): the
// "Downloading, are you sure exit ?" question of Ctrl-C and the start question. Framework boxes
// shown on the main thread wait for Enter when a person is at the terminal; boxes shown by a
// worker (the "Attention" and "Congratulation" boxes among them) are printed and acknowledged at
// once, so no worker ever waits for the terminal. With --yes every question is answered yes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/form/form_view.h"
#include "app/cli/output/terminal_output.h"
#include "engine/notifications.h"

namespace fennwick::cli {

class TerminalControls : public FormControls {
public:
    // interactive: a person answers on standard input. A question ended by Ctrl-C, SIGTERM or
    // SIGHUP (console.h: WaitForInput) gives its onEnd answer ("yes" for the exit question).
    TerminalControls(TerminalOutput& output, bool autoYes, bool interactive);

    void SetControlText(int controlId, std::string_view text) override;
    void EnableControl(int controlId, bool enabled) override;
    void SetProgressPosition(int position) override;
    void ResetProgressRange() override;
    bool LoadStatePicture(int channel, int state) override;
    void ShowMessage(MessageKind kind, std::string_view text) override;
    bool AskYesNo(std::string_view text) override;

    // Shows "COM<number>" as this text instead (a device path given with --port).
    void SetPortAlias(int number, const std::string& text);
    // Names the port on the screen (not in JSON, which keeps the form's text): the port field's
    // "COM<number>" is shown as label(number), the same name the rest of the run uses.
    void SetPortLabel(std::function<std::string(int)> label);
    // Shows the port field's line for port `number` now, before a question is asked below it (the
    // detection loop shows it only after its pause); not again when the loop shows the same port.
    // Nothing in JSON mode or before ShowPortFromNowOn.
    void ShowPortNow(int number);
    // Asks a yes/no question on the main thread. An empty answer gives onEmpty, the end of the
    // input or Ctrl-C during the question onEnd (the caller sees the Ctrl-C counter itself).
    bool Ask(std::string_view question, bool onEmpty, bool onEnd);

    // The port field is shown from now on (the form's start-up texts "NULL" and "COM1" are not).
    void ShowPortFromNowOn() { showPort_.store(true); }
    bool UpdateEnabled() const { return updateEnabled_.load(); }
    bool AttentionShown() const { return attentionShown_.load(); }
    std::string Text(int controlId) const;
    // The text of the last "Congratulation" box (empty before one was shown).
    std::string CongratulationText() const;

private:
    TerminalOutput& output_;
    const bool autoYes_;
    const bool interactive_;
    const std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::map<int, std::string> texts_;
    std::map<int, bool> enabled_;
    // Prints the port field's text (after the alias) and its label.
    void PrintPort(const std::string& text);

    std::string aliasFrom_, aliasTo_;
    std::function<std::string(int)> portLabel_;
    std::string congratulation_;
    std::atomic<bool> updateEnabled_{false};
    std::atomic<bool> showPort_{false};
    std::atomic<bool> attentionShown_{false};
};

// Hands the engine's messages to the view at once (the texts are copied before the next post)
// and reports the engine's progress values to the output. Counts the messages (a sign of life of
// the run); what the run got to is read from the engine's typed steps, not from its texts.
class TerminalReceiver : public NotificationReceiver {
public:
    TerminalReceiver(TerminalOutput& output, FormView& view) : output_(output), view_(view) {}
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override;

    uint64_t Posts() const { return posts_.load(); }

private:
    TerminalOutput& output_;
    FormView& view_;
    std::atomic<uint64_t> posts_{0};
};

}  // namespace fennwick::cli
