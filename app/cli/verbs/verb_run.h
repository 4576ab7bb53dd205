// What every verb that reaches a modem shares: the one result object and its report (the closing
// lines and the JSON "result"), the update lock's refusal, and the run's signals.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app/cli/firmware_check.h"
#include "app/cli/output/terminal_output.h"
#include "host/instance_lock.h"

namespace fennwick::cli {

// The end of a run. The JSON "result" carries these members in this order: type, exit_code,
// outcome, engine_result, port, software_version, message, phase, advice, log, log_error (the
// optional ones only when set).
struct VerbResult {
    VerbResult() = default;
    VerbResult(int code, std::string kind, std::string text)
        : exitCode(code), outcome(std::move(kind)), message(std::move(text)) {}
    int exitCode = 1;
    std::string outcome;   // "passed", "failed", ...
    std::string message;   // one line for people
    int engineResult = -1;
    std::string phase;     // where the run was when it failed, in words
    std::string advice;    // what to do now
    std::string port;
    std::string softwareVersion;
    // The "now" line also names the log file (the run's own log, when it has one).
    bool pointToLog = false;
    // A log written apart from the output's own (several modems): its path and what went wrong.
    std::string log, logError;
};

// Closes the output's log and ends the run on screen and in JSON: one line for a passed run; for
// a failed one what failed, in which phase and what to do now. Returns result.exitCode.
int ReportResult(TerminalOutput& output, const VerbResult& result);

// Why the update lock keeps this run from starting, or nullopt when it is held. `nothingDone`
// ends the message of a lock that another process holds ("Nothing was done").
std::optional<VerbResult> UpdateLockRefusal(const InstanceLock& lock, const std::string& nothingDone);

// Opens the verb's log file: the one given with --log (a file that cannot be opened ends the verb
// before anything was done: its result is returned), else a new one in the state folder (one that
// cannot be made is said on standard error and the verb goes on without it).
std::optional<VerbResult> OpenVerbLog(TerminalOutput& output, const std::string& logFile, const char* verb);

// The result of a run stopped `when` ("before the update started; nothing was sent"): by Ctrl-C
// when signal is 0, else by that signal (SIGTERM, SIGHUP), with its exit code.
VerbResult StoppedResult(int signal, const std::string& when);

// The payload folder could not be made or was not the user's own: nothing was sent.
VerbResult PayloadFolderRefusal(const std::string& folder);

// A firmware set refused `where` ("in <folder>"): every problem goes to standard error, the result
// names the first one and how many more there are.
VerbResult FirmwareSetRefusal(TerminalOutput& output, const FirmwareSetCheck& check, const std::string& where);
// Writes the carried set into the prepared payload folder `folder` and checks what was written
// against the built-in manifest: nothing when the set is in place, else the run's result (a full
// disk leaves a short file, which is removed and never sent).
std::optional<VerbResult> WriteCarriedSet(TerminalOutput& output, const std::string& folder);
// The firmware set of a run, before any modem is switched: the carried set written into the
// prepared payload folder (WriteCarriedSet), or the user's folder read as it is, with its SHA256SUMS
// when it has one (a signal ends the reading). Nothing when the set may be sent, else the run's result.
std::optional<VerbResult> ReadyFirmwareSet(TerminalOutput& output, bool carried, const std::string& folder);

// The payload folder of a run that sends the carried set: prepared before any modem is asked
// anything (a folder that cannot be trusted ends the run, nothing sent), and removed with what
// the run wrote at every end. Nothing at all for a folder of the user's (--firmware).
class RunPayloadFolder {
public:
    explicit RunPayloadFolder(bool carried) : carried_(carried) {}
    ~RunPayloadFolder();
    RunPayloadFolder(const RunPayloadFolder&) = delete;
    RunPayloadFolder& operator=(const RunPayloadFolder&) = delete;
    // Nothing when the folder is ready (or not needed), else the run's result.
    std::optional<VerbResult> Prepare();

private:
    const bool carried_;
    bool prepared_ = false;
};

// A yes/no question on the terminal (" [y/n] " follows it, in German " [j/n] "). With autoYes,
// "yes (--yes)" is shown and the answer is yes. Ctrl-C, SIGTERM or SIGHUP ends the wait as the
// end of input does (the caller looks at the run's counters). onEmpty and onEnd: the answer to an
// empty line and to the end of input. echo: the typed answer is shown after the question (input
// that is no terminal).
bool AskYesNo(TerminalOutput& output, const std::string& question, bool autoYes, bool echo, bool onEmpty, bool onEnd);

// The run's signals: Ctrl-C presses and the last SIGTERM or SIGHUP. InstallRunSignals resets the
// counters and installs the handlers; they stay installed for the process's life.
std::atomic<int>& RunInterrupts();
std::atomic<int>& RunTermination();
void InstallRunSignals();

}  // namespace fennwick::cli
