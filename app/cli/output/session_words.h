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

// The exit code of a run so far (`sofar`, 0 while nothing failed) after one more modem's code: the
// first failure class in the order of the exit codes.
int CombineExitCodes(int sofar, int code);

}  // namespace fennwick::cli
