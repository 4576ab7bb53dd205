// fennwick-cli's decisions on a session's events: the exit code and outcome name of a session's
// report, the words of a failure or a refusal, and how the exit codes of several modems combine.
// Pure functions: table-tested without a modem.
#pragma once

#include <cstdint>
#include <string>

#include "app/cli/output/cli_words.h"
#include "app/core/update_session.h"

namespace fennwick::cli {

// The exit code of a finished session.
int ExitCodeForReport(const SessionReport& report);

// The "outcome" member of a session's result: "passed", "not-back" or "failed".
const char* OutcomeName(ResultClass result);

// What an engine result class means in words; a lost port names how long it was waited for, and
// `atItsPlace` says that the modem was followed by its place (several modems at once).
std::string EngineFailureWords(ResultClass result, int engineResult, Language language, uint32_t comeBackLimitMs,
                               bool atItsPlace);

// " (it refused AT%LOAD)" after the words of a command refusal that was the load's; else empty.
std::string LoadRefusedWords(const SessionReport& report, Language language);

// The one-line message of a finished session of several (the table's line below a failed modem).
std::string ReportWords(const SessionReport& report, Language language, uint32_t comeBackLimitMs);

// Why a modem's identity keeps it from being updated, ending "nothing was sent": its software
// version may not be updated by this tool, or (an empty `version`) it reported none when asked
// twice, a modem still starting up. The version is the modem's answer: its controls are escaped.
std::string VersionRefusalWords(const std::string& version);

// The exit code of an update ended by the silence watch while the engine was at `step` (the step it
// announced last): a cut archive (its transfer, its programming, the round trip before it) is a
// failed transfer, any other step a refused command.
int ExitCodeForCutStep(EngineStep step);

// Whether the engine's steps so far reached download mode with a file to send: a step of an
// archive was announced.
bool ReachedDownloadMode(EngineStep step);

// The phase a typed step stands for, when the step is one the status texts do not name well: the
// switch to download mode, an archive's transfer and its programming ("programming modem.wrapped
// 5/7"), the round trip through modem mode before an archive. Empty for the other steps (their
// status texts say what they do).
std::string StepWords(EngineStep step, int archive, int archiveCount, const std::string& archiveName, Language language);

// How long a step is normally silent: a mode switch's pause and the search for the port that
// comes back after it. A silence within it is expected and not worth a note.
uint32_t ExpectedQuietS(EngineStep step);

// The last words on the live line of a run that did not pass: "stopped" for a run the user or a
// signal interrupted ("interrupted"), else "FAILED"; then " at <phase>" when the phase is known.
std::string RunEndWords(const std::string& outcome, const std::string& phase, Language language);

// What a person should do after an update that failed or was stopped, from what the engine got to.
enum class ModemAdvice {
    kRecoverThenUpdate,  // the modem may be left in download mode
    kNothingSent,        // the engine never reached download mode: no firmware was sent
    kUpdateAgain,        // the recovery returned the modem to normal mode with an incomplete firmware
};

// The advice from the recovery's state and whether download mode was reached: a recovery that
// could not reach the modem or whose mode switch failed leaves it in download mode, whatever else.
ModemAdvice AdviceAfterFailure(RecoveryState recovery, bool reachedDownloadMode);

// The advice in words.
std::string AdviceWords(ModemAdvice advice, Language language);

// " The modem's answers to the rejected block are in <file> ..." after a transfer ended by a block
// the modem kept rejecting (rejectedBlock != -1), else empty. An empty file name is the channel's
// default rejection log of the form ("log0.txt").
std::string RejectionLogWords(int rejectedBlock, const std::string& rejectionLogFile, Language language);

// The exit code of a run so far (`sofar`, 0 while nothing failed) after one more modem's code: the
// first failure class in the order of the exit codes.
int CombineExitCodes(int sofar, int code);

}  // namespace fennwick::cli
