// What probe makes of what it read from a modem: the mode it is in, whether this tool may update
// it, whether it already runs what the carried set gives it, and so what to do next.
#pragma once

#include <string>

#include "app/cli/output/cli_words.h"

namespace fennwick::cli {

enum class ProbeMode { kNormal, kDownload, kUnknown };
// AT%MODE?'s number: 0 normal, 1 download; anything else (or -1, no answer) unknown.
ProbeMode ProbeModeFromNumber(int modeNumber);
// "normal", "download", "unknown" (the JSON values).
const char* ProbeModeName(ProbeMode mode);

enum class ProbeAdvice { kUpdate, kRecover, kNothing };
// "update", "recover", "nothing" (the JSON values).
const char* ProbeAdviceName(ProbeAdvice advice);

struct ProbeVerdict {
    ProbeAdvice advice = ProbeAdvice::kNothing;
    // Why, as a JSON value: "download-mode", "not-in-family", "up-to-date", "update-available".
    const char* reason = "";
};

// A modem in download mode is recovered first (whatever its version says); a version outside the
// family is left alone (update refuses it); one that already runs the version the carried set gave
// it needs nothing; any other is updated.
ProbeVerdict JudgeProbe(ProbeMode mode, bool inFamily, bool runsCarriedVersion);

// The version the carried set gave this modem when it was last updated with it: the newest passed
// update of that IMEI in the user's history whose firmware set has that fingerprint; empty when
// there is none (or no history can be read).
std::string CarriedVersionFromHistory(const std::string& imei, const std::string& fingerprint);

// The mode and the advice in the language, for the probe's lines.
std::string ProbeModeWords(ProbeMode mode, Language language);
std::string ProbeAdviceWords(const ProbeVerdict& verdict, Language language);

}  // namespace fennwick::cli
