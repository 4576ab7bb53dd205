/*
 * Carries a verb from its signals, lock, log file and firmware set to its closing report. The
 * preparing steps return nothing when the run may go on, or a finished VerbResult that the verb
 * hands to ReportResult. The signal counters are shared by the whole process: a wait or a folder
 * check notes SignalsCaught() at its start and ends when that count moves. For a carried set,
 * RunPayloadFolder::Prepare must succeed before ReadyFirmwareSet writes into the folder, and the
 * object must live until sending is over, because its destructor removes the folder.
 */
#include "app/cli/verbs/verb_run.h"

#include <cstdio>
#include <ctime>

#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/output/cli_words.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/output/json_line.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/output/session_words.h"
#include "host/payload.h"

namespace fennwick::cli {

int ReportResult(TerminalOutput& output, const VerbResult& result) {
    // Closed before anything is reported, so that a problem found on closing still reaches the
    // error line and the JSON result.
    std::string logProblem = output.CloseLog();
    if (result.exitCode == kExitPassed)
        output.FinishBar();
    else
        output.EndBar(RunEndWords(result.outcome, result.phase, output.Lang()));
    // The output's own log problem takes precedence over the result's, whereas for the path below
    // a log named by the result comes first.
    if (logProblem.empty()) logProblem = result.logError;
    const std::string logPath = result.log.empty() ? output.LogPath() : result.log;
    if (!logProblem.empty()) output.Error("fennwick-cli: " + logProblem);
    if (result.exitCode == kExitPassed) {
        output.ResultLine(output.Pick("Result: ", "Ergebnis: ") + result.message, false);
    } else {
        output.ResultLine("fennwick-cli: " + result.message, true);
        if (output.Mode().json) output.Error("fennwick-cli: " + result.message);
        if (!result.phase.empty()) output.ResultLine(output.Pick("  phase: ", "  Phase: ") + result.phase, true);
        std::string now = result.advice;
        // The space is added only after existing advice, so the line never starts with a blank.
        if (!logPath.empty() && result.pointToLog)
            now += (now.empty() ? "" : " ") + std::string(output.Pick("The engine's trace is in ", "Das Protokoll steht in ")) +
                   logPath;
        if (!now.empty()) output.ResultLine(output.Pick("  now: ", "  jetzt: ") + now, true);
    }
    JsonLine line;
    line.Text("type", "result").Number("exit_code", result.exitCode).Text("outcome", result.outcome);
    // -1 stands for no engine result; 0 is a real value and is written.
    if (result.engineResult != -1) line.Number("engine_result", result.engineResult);
    if (!result.port.empty()) line.Text("port", result.port);
    if (!result.softwareVersion.empty()) line.Text("software_version", result.softwareVersion);
    line.Text("message", result.message);
    if (!result.phase.empty()) line.Text("phase", result.phase);
    if (!result.advice.empty()) line.Text("advice", result.advice);
    if (!logPath.empty()) line.Text("log", logPath);
    if (!logProblem.empty()) line.Text("log_error", logProblem);
    output.Json(line);
    return result.exitCode;
}

// nothingDone is appended directly after "let it end first", so it must bring its own separator.
// An unusable lock gives its own problem instead.
std::optional<VerbResult> UpdateLockRefusal(const InstanceLock& lock, const std::string& nothingDone) {
    if (lock.state() == InstanceLock::State::kTakenByOther) {
        std::string message = "another update is running";
        if (lock.holderPid() != 0) message += " (process " + std::to_string(lock.holderPid()) + ")";
        return VerbResult{kExitAlreadyRunning, "already-running", message + "; let it end first" + nothingDone};
    }
    if (lock.state() == InstanceLock::State::kUnusable)
        return VerbResult{kExitNotDone, "lock", "cannot take the update lock: " + lock.problem()};
    return std::nullopt;
}

std::string LogFileName(const char* verb) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    LocalTime(now, local);
    char stamp[32];
    // The stamp is 15 characters for a four-digit year, well within the buffer.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string("fennwick-cli-") + verb + "-" + stamp + ".log";
}

std::optional<VerbResult> OpenVerbLog(TerminalOutput& output, const std::string& logFile, const char* verb) {
    std::string error;
    if (!logFile.empty()) {
        if (!output.OpenLog(logFile, error)) return VerbResult{kExitNotDone, "log", error + "; nothing was done"};
    } else if (!output.CreateLogInStateFolder(LogFileName(verb), error)) {
        // Only the automatic log may fail without ending the verb; a file the user asked for by
        // name may not.
        output.Error("fennwick-cli: " + error + output.Pick(" (the run goes on without a log file)", " (weiter ohne Protokolldatei)"));
    }
    return std::nullopt;
}

VerbResult StoppedResult(int signal, const std::string& when) {
    if (signal == 0) return VerbResult{kExitInterrupted, "interrupted", "interrupted " + when};
    return VerbResult{ExitCodeForSignal(signal), "interrupted", std::string(SignalWords(signal)) + " " + when};
}

VerbResult PayloadFolderRefusal(const std::string& folder) {
    const std::string why = PayloadFolderProblem();
    return VerbResult{kExitNotDone, "payload-folder",
                      "the payload folder " + folder + " could not be prepared" + (why.empty() ? "" : ": " + why) +
                          "; nothing was sent"};
}

VerbResult FirmwareSetRefusal(TerminalOutput& output, const FirmwareSetCheck& check, const std::string& where) {
    // The problems name files, some of them named by a SHA256SUMS file: shown as fields.
    for (const std::string& problem : check.problems) output.Error(EscapeControls(problem));
    // Three problems a, b and c give " (a; 2 more)", a single one gives " (a)", and none leaves
    // the text out.
    std::string first = check.problems.empty() ? std::string() : " (" + EscapeControls(check.problems.front());
    if (check.problems.size() > 1) first += "; " + std::to_string(check.problems.size() - 1) + " more";
    if (!first.empty()) first += ")";
    // A missing file decides the exit code and outcome even when other files are bad as well.
    return VerbResult{check.missing ? kExitMissingFile : kExitBadFirmware, check.missing ? "missing-file" : "bad-firmware",
                      "the firmware set " + where + " was refused" + first + "; nothing was sent"};
}

std::optional<VerbResult> WriteCarriedSet(TerminalOutput& output, const std::string& folder) {
    bool written = true;
    // The call stands left of && so that every row is attempted even after one has failed;
    // swapped, the loop would skip the rest.
    for (const PayloadFile& row : PayloadFileTable) written = ExtractPayloadFile(row) && written;
    if (!written)
        return VerbResult{kExitNotDone, "payload-folder",
                          "the firmware set could not be written to " + folder +
                              " (is the disk full?); nothing was sent, nothing is left there"};
    const FirmwareSetCheck check = CheckExtractedFirmware(folder);
    if (!check.Ok()) return FirmwareSetRefusal(output, check, "written to " + folder);
    return std::nullopt;
}

std::optional<VerbResult> ReadyFirmwareSet(TerminalOutput& output, bool carried, const std::string& folder) {
    if (carried) return WriteCarriedSet(output, folder);
    const int signalsBefore = SignalsCaught();
    // Compared with the count taken just before, so a signal caught earlier does not stop this
    // check, only a new one.
    const FirmwareSetCheck check = CheckUserFirmwareFolder(folder, [signalsBefore] { return SignalsCaught() != signalsBefore; });
    // A termination value of 0 means that no SIGTERM or SIGHUP came, which StoppedResult words as
    // an interruption by Ctrl-C.
    if (check.stopped) return StoppedResult(RunTermination().load(), "while the firmware set was checked; nothing was sent");
    if (!check.Ok()) return FirmwareSetRefusal(output, check, "in " + folder);
    return std::nullopt;
}

RunPayloadFolder::~RunPayloadFolder() {
    // Removes only what this object prepared: a user's folder, or one whose preparation failed, is
    // left alone.
    if (prepared_) RemovePayloadFolder();
}

std::optional<VerbResult> RunPayloadFolder::Prepare() {
    // A repeated call does nothing, so the folder is not prepared twice.
    if (!carried_ || prepared_) return std::nullopt;
    if (!PreparePayloadFolder()) return PayloadFolderRefusal(PayloadFolder());
    prepared_ = true;
    return std::nullopt;
}

bool AskYesNo(TerminalOutput& output, const std::string& question, bool autoYes, bool echo, bool onEmpty, bool onEnd) {
    const std::string text = question + " " + YesNoChoices(output.Lang()) + " ";
    // Calls EndQuestion on every way out, including the --yes answer and the end of input.
    struct QuestionEnd {
        TerminalOutput& output;
        ~QuestionEnd() { output.EndQuestion(); }
    } questionEnd{output};
    if (autoYes) {
        if (!output.Mode().quiet) output.Ask(text + output.Pick("yes (--yes)\n", "ja (--yes)\n"));
        return true;
    }
    // Taken before the question is shown: a Ctrl-C while it is printed ends it too.
    const int signals = SignalsCaught();
    output.Ask(text);
    char line[256];
    if (!WaitForInput(signals) || !std::fgets(line, sizeof line, stdin)) {
        // The end of input, or Ctrl-C / SIGTERM / SIGHUP: the caller looks at its counters itself.
        std::clearerr(stdin);
        // The user typed no Enter here, so the line is ended for whatever is printed next.
        output.Ask("\n");
        return onEnd;
    }
    std::string answer(line);
    // Strips the line ending and trailing blanks: "y \r\n" becomes "y", and a line of blanks alone
    // counts as empty. Leading blanks stay.
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    if (echo) output.Ask(answer + "\n");
    if (answer.empty()) return onEmpty;
    return IsYesAnswer(answer);
}

std::atomic<int>& RunInterrupts() {
    // A function-local static keeps one address for the life of the process, which the installed
    // handler needs because it is given a pointer to the counter.
    static std::atomic<int> interrupts{0};
    return interrupts;
}

std::atomic<int>& RunTermination() {
    static std::atomic<int> termination{0};
    return termination;
}

void InstallRunSignals() {
    // Reset before the handlers are installed; the other way round, a signal arriving in between
    // would be wiped out.
    RunInterrupts().store(0);
    RunTermination().store(0);
    InstallInterruptHandler(&RunInterrupts());
    InstallTerminationHandler(&RunTermination());
}

}  // namespace fennwick::cli
