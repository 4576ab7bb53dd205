#include "app/cli/verbs/probe_verdict.h"

#include "app/cli/history.h"

namespace fennwick::cli {

ProbeMode ProbeModeFromNumber(int modeNumber) {
    if (modeNumber == 0) return ProbeMode::kNormal;
    if (modeNumber == 1) return ProbeMode::kDownload;
    return ProbeMode::kUnknown;
}

const char* ProbeModeName(ProbeMode mode) {
    switch (mode) {
    case ProbeMode::kNormal: return "normal";
    case ProbeMode::kDownload: return "download";
    case ProbeMode::kUnknown: break;
    }
    return "unknown";
}

const char* ProbeAdviceName(ProbeAdvice advice) {
    switch (advice) {
    case ProbeAdvice::kUpdate: return "update";
    case ProbeAdvice::kRecover: return "recover";
    case ProbeAdvice::kNothing: break;
    }
    return "nothing";
}

ProbeVerdict JudgeProbe(ProbeMode mode, bool inFamily, bool runsCarriedVersion) {
    if (mode == ProbeMode::kDownload) return {ProbeAdvice::kRecover, "download-mode"};
    if (!inFamily) return {ProbeAdvice::kNothing, "not-in-family"};
    if (runsCarriedVersion) return {ProbeAdvice::kNothing, "up-to-date"};
    return {ProbeAdvice::kUpdate, "update-available"};
}

std::string CarriedVersionFromHistory(const std::string& imei, const std::string& fingerprint) {
    if (imei.empty() || fingerprint.empty()) return "";
    HistoryReader reader([&](const HistoryRecord& record) {
        return record.imei == imei && record.firmwareSet == fingerprint && record.exitCode == 0 &&
               record.verb != "recover" && !record.versionAfter.empty();
    });
    std::string error;
    if (ReadHistoryFile("", [&reader](std::string_view bytes) { reader.Feed(bytes); }, error) != HistoryRead::kRead)
        return "";
    reader.End();
    const std::vector<HistoryEntry> entries = reader.NewestFirst();
    return entries.empty() ? std::string() : entries.front().record.versionAfter;
}

std::string ProbeModeWords(ProbeMode mode, Language language) {
    switch (mode) {
    case ProbeMode::kNormal: return Pick(language, "normal", "normal");
    case ProbeMode::kDownload: return Pick(language, "download mode", "Download-Modus");
    case ProbeMode::kUnknown: break;
    }
    return Pick(language, "unknown (no answer to AT%MODE?)", "unbekannt (keine Antwort auf AT%MODE?)");
}

std::string ProbeAdviceWords(const ProbeVerdict& verdict, Language language) {
    switch (verdict.advice) {
    case ProbeAdvice::kRecover:
        return Pick(language, "recover: the modem is in download mode; run `fennwick-cli recover`, then `fennwick-cli update`",
                    "recover: das Modem ist im Download-Modus; `fennwick-cli recover` starten, danach `fennwick-cli update`");
    case ProbeAdvice::kUpdate:
        return Pick(language, "update: run `fennwick-cli update`", "update: `fennwick-cli update` starten");
    case ProbeAdvice::kNothing: break;
    }
    if (std::string(verdict.reason) == "not-in-family")
        return Pick(language, "nothing: this tool may not update the modem's software version",
                    "nichts: dieses Programm darf die Softwareversion des Modems nicht erneuern");
    return Pick(language, "nothing: the modem already runs the version the carried set gives it",
                "nichts: das Modem hat schon die Version, die der mitgef\u00fchrte Satz ihm gibt");
}

}  // namespace fennwick::cli
