// One run's records in the user's history: what a verb that changes a modem (update, recover)
// knows of each modem at its end, turned into a history record and appended before the run prints
// its result. A history that cannot be written costs the run nothing but a warning.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "app/cli/history.h"
#include "app/cli/output/terminal_output.h"
#include "engine/update_report.h"

namespace fennwick::cli {

// What the run knows of one modem at its end.
struct ModemRunFacts {
    std::string port, place, imei;
    std::string versionBefore, versionAfter;
    std::string outcome;     // the result's "outcome" ("passed", "port-gone", ...)
    int exitCode = 0;
    std::string failedStep;  // the engine's step id (EngineStepId), empty when none failed
    int rejectedBlocks = 0;
    std::string logFile;
    int64_t startSeconds = 0, endSeconds = 0;  // UTC, seconds since 1970
    int64_t durationMs = 0;
};

class HistoryWriter {
public:
    // fingerprint: the set the run sends (SetFingerprintFor), empty when it sends none (recover).
    HistoryWriter(std::string verb, std::string fingerprint);
    // Appends the modem's record; a failure is one warning on standard error. Any thread.
    void Record(const ModemRunFacts& facts, TerminalOutput& output) const;
    // The fingerprint the records carry ("" when the folder's files could not be read).
    const std::string& Fingerprint() const { return fingerprint_; }

private:
    std::string verb_;
    std::string fingerprint_;
    std::string host_;
};

// The step a failed run ended in, as the history keeps it: the engine's step id, "come-back" when
// the engine passed and the modem was not seen again, "" for a passed run (or one that ended before
// the engine's first step).
std::string FailedStepOf(int exitCode, EngineStep failed, bool enginePassed);

// The fingerprint of the set a run sends: the --firmware folder's, or the carried set's when the
// folder is empty; "" when the folder's files cannot be read.
std::string SetFingerprintFor(const std::string& firmwareFolder);

// Seconds since 1970 (UTC) now.
inline int64_t UtcNowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace fennwick::cli
