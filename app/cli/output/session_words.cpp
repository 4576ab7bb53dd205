/*
 * Translates an update's outcome into exit codes, outcome names, messages in English or German,
 * and advice on what to do next. The functions keep no state: each maps a result class, an engine
 * step or a recovery state to its answer. ReportWords is the entry for a finished session and
 * delegates to EngineFailureWords and LoadRefusedWords for failures, while StepWords and
 * RunEndWords supply the pieces RowPhase shows during and after a run. Texts that come from a
 * modem are escaped before they go into a message.
 */
#include "app/cli/output/session_words.h"

#include <algorithm>

#include "app/cli/output/exit_codes.h"
#include "app/cli/output/outside_text.h"
#include "engine/mode_switching.h"

namespace fennwick::cli {

int ExitCodeForReport(const SessionReport& report) {
    switch (report.result) {
    case ResultClass::kPassed: return kExitPassed;
    case ResultClass::kNotBack:
    case ResultClass::kOtherModemBack:
    case ResultClass::kPortLost: return kExitPortGone;
    case ResultClass::kPortOpenFailed: return kExitPortOpen;
    case ResultClass::kFileOpenFailed: return kExitMissingFile;
    case ResultClass::kCommandRefused: return kExitCommandRefused;
    case ResultClass::kTransferFailed: return kExitTransferFailed;
    // A stopped update failed on the step the stop cut short: the engine's result is that step's.
    case ResultClass::kStopped:
    // A stop therefore has no exit code of its own here.
    case ResultClass::kEngineOther: return ExitCodeForEngineResult(report.engineResult);
    }
    // Reached only with a value outside the cases above; it still counts as a failure.
    return kExitTransferFailed;
}

// Coarser than the exit codes: kPortLost and kStopped are both "failed" here, though a lost port
// exits with kExitPortGone.
const char* OutcomeName(ResultClass result) {
    switch (result) {
    case ResultClass::kPassed: return "passed";
    case ResultClass::kNotBack:
    case ResultClass::kOtherModemBack: return "not-back";
    default: return "failed";
    }
}

std::string EngineFailureWords(ResultClass result, int engineResult, Language language, uint32_t comeBackLimitMs,
                               bool atItsPlace) {
    // Whole seconds, rounded down: 90500 ms is shown as "90 s".
    const std::string limit = std::to_string(comeBackLimitMs / 1000) + " s";
    switch (result) {
    case ResultClass::kPortOpenFailed:
        // The literals are split after some escapes because a hex escape takes in every hex digit
        // that follows: the f of "ffnen" would otherwise become part of \xb6. Joining them breaks
        // the text.
        return Pick(language, "the modem's port could not be opened", "der Anschluss des Modems lie\xc3\x9f sich nicht \xc3\xb6" "ffnen");
    case ResultClass::kFileOpenFailed:
        return Pick(language, "a firmware file could not be opened", "eine Firmware-Datei lie\xc3\x9f sich nicht \xc3\xb6" "ffnen");
    case ResultClass::kCommandRefused:
        return Pick(language, "the modem refused a command", "das Modem hat einen Befehl abgelehnt");
    case ResultClass::kTransferFailed:
        return Pick(language, "the transfer of an archive failed", "die \xc3\x9c" "bertragung eines Archivs ist fehlgeschlagen");
    case ResultClass::kPortLost:
        // German puts the verb last, so "an seinen Platz" and "zurück" belong to the part after
        // the limit; both parts must be chosen with the same atItsPlace.
        return std::string(atItsPlace ? Pick(language, "the modem's port did not come back at its place within ",
                                             "der Anschluss des Modems kam nicht binnen ")
                                      : Pick(language, "the modem's port did not come back within ",
                                             "der Anschluss des Modems kam nicht binnen ")) +
               limit +
               (atItsPlace ? Pick(language, " after a mode switch", " nach einem Moduswechsel an seinen Platz zur\xc3\xbc" "ck")
                           : Pick(language, " after a mode switch", " nach einem Moduswechsel zur\xc3\xbc" "ck"));
    default:
        return Pick(language, "the update failed (engine result ", "das Update ist fehlgeschlagen (Ergebnis ") +
               std::to_string(engineResult) + ")";
    }
}

std::string LoadRefusedWords(const SessionReport& report, Language language) {
    // Empty unless the modem refused a command and that command was AT%LOAD. The words begin with
    // a space because they are appended to the failure's sentence.
    if (report.result != ResultClass::kCommandRefused || !report.loadRefused) return {};
    return Pick(language, " (it refused AT%LOAD)", " (es hat AT%LOAD abgelehnt)");
}

std::string VersionRefusalWords(const std::string& version) {
    if (version.empty()) return "the modem reported no software version when asked twice; nothing was sent";
    return "the modem's software version (" + EscapeControls(version) + ") may not be updated by this tool; nothing was sent";
}

std::string ReportWords(const SessionReport& report, Language language, uint32_t comeBackLimitMs) {
    switch (report.result) {
    case ResultClass::kPassed:
        return Pick(language, "back with software version ", "zur\xc3\xbc" "ck mit der Softwareversion ") +
               EscapeControls(report.newVersion);
    case ResultClass::kNotBack:
        return Pick(language, "the update passed, but the modem did not come back at its place within ",
                    "das Update ist gelungen, aber das Modem kam nicht binnen ") +
               std::to_string(comeBackLimitMs / 1000) +
               Pick(language, " s", " s an seinen Platz zur\xc3\xbc" "ck");
    case ResultClass::kOtherModemBack:
        // Another modem at this place: this one was not seen again with certainty.
        return Pick(language, "another modem (IMEI ", "ein anderes Modem (IMEI ") + EscapeControls(report.otherImei) +
               Pick(language, ") answered at this modem's place", ") hat an seinem Platz geantwortet");
    case ResultClass::kStopped:
        return Pick(language, "stopped", "abgebrochen") + StoppedModemWords(report.recovery, language, comeBackLimitMs);
    default:
        // A session's report asks for the wording with "at its place" here, which changes the text
        // for kPortLost only.
        return EngineFailureWords(report.result, report.engineResult, language, comeBackLimitMs, true) +
               LoadRefusedWords(report, language);
    }
}

// A step that works with archives maps to 7, and every other one, kNone included, to 6: a cut
// during kProgram gives 7, during kSwitchToDownload 6.
int ExitCodeForCutStep(EngineStep step) {
    switch (step) {
    case EngineStep::kSendArchive:
    case EngineStep::kProgram:
    case EngineStep::kSwitchBeforeConfig: return kExitTransferFailed;
    default: return kExitCommandRefused;
    }
}

// Tells whether a step lies past the switch to download mode. It is false for the closing steps
// too, such as kRecover and kFinish, so the answer is about the step given, not about what the run
// did earlier.
bool ReachedDownloadMode(EngineStep step) {
    return step == EngineStep::kSendArchive || step == EngineStep::kProgram || step == EngineStep::kSwitchBeforeConfig;
}

std::string StepWords(EngineStep step, int archive, int archiveCount, const std::string& archiveName, Language language) {
    // The name is put into the form of a "Downloading ..." status text because DownloadingFileName
    // takes the file name out of such a text.
    std::string file = archiveName.empty() ? std::string() : DownloadingFileName("Downloading " + archiveName + "......");
    // archive counts from 0: archive 4 of 7 is shown as "5/7". Without a file name, or with a
    // negative index or no count, the numbers are left out.
    if (!file.empty() && archive >= 0 && archiveCount > 0)
        file += " " + std::to_string(archive + 1) + "/" + std::to_string(archiveCount);
    switch (step) {
    case EngineStep::kSwitchToDownload:
        return Pick(language, "switching the modem to download mode", "schalte das Modem in den Download-Modus");
    case EngineStep::kSendArchive:
        // Without a name there is nothing to add to the status text, so the words stay empty;
        // RowPhase then lets the next status text take over, as it does for the steps in the
        // default case.
        return file.empty() ? std::string() : Pick(language, "sending ", "sende ") + file;
    case EngineStep::kProgram:
        return Pick(language, "programming ", "programmiere ") + (file.empty() ? std::string("...") : file);
    case EngineStep::kSwitchBeforeConfig:
        return std::string(Pick(language, "switching the modem before ", "schalte das Modem um vor ")) +
               (file.empty() ? std::string("the next file") : file);
    default: return {};
    }
}

// Every outcome but "interrupted" reads as a failure. For example "failed" with the phase
// "programming modem.wrapped 5/7" gives "FAILED at programming modem.wrapped 5/7"; an empty phase
// leaves the first word alone. FitWords in modem_rows.cpp trims a dangling " at" or " bei", so a
// change of these joining words must be made there too.
std::string RunEndWords(const std::string& outcome, const std::string& phase, Language language) {
    std::string words = outcome == "interrupted" ? Pick(language, "stopped", "abgebrochen")
                                                 : Pick(language, "FAILED", "FEHLGESCHLAGEN");
    if (!phase.empty()) words += Pick(language, " at ", " bei ") + phase;
    return words;
}

// Seconds without news that are normal for a step. Steps that wait for the port get the whole
// search limit plus 30 s, so they are not taken for a hang while the search may still succeed.
uint32_t ExpectedQuietS(EngineStep step) {
    switch (step) {
    case EngineStep::kSwitchToDownload:
    case EngineStep::kSwitchBeforeConfig:
    case EngineStep::kLeaveDownloadMode:
    case EngineStep::kSwitchToNormal:
    case EngineStep::kRecover:
    case EngineStep::kFinish:
        // The pause after AT%MODE and the port's search afterwards.
        return kDefaultPortSearchLimitMs / 1000 + 30;
    case EngineStep::kProgram: return 30;  // the modem writes its flash before it answers
    default: return 5;
    }
}

ModemAdvice AdviceAfterFailure(RecoveryState recovery, bool reachedDownloadMode) {
    // Asked first, because a modem whose port is missing or whose recovery failed needs recovering
    // even when no archive was sent.
    if (recovery == RecoveryState::kPortNotFound || recovery == RecoveryState::kFailed) return ModemAdvice::kRecoverThenUpdate;
    if (!reachedDownloadMode) return ModemAdvice::kNothingSent;
    // Past this point firmware may have been written in part, so only a modem known to be in
    // normal mode can be updated straight away; any other state leads to recovery first.
    if (recovery == RecoveryState::kModemMode) return ModemAdvice::kUpdateAgain;
    return ModemAdvice::kRecoverThenUpdate;
}

std::string AdviceWords(ModemAdvice advice, Language language) {
    switch (advice) {
    case ModemAdvice::kNothingSent:
        return Pick(language, "No firmware was sent: run `fennwick-cli update` again; if the modem does not answer, replug it.",
                    "Es wurde keine Firmware gesendet: `fennwick-cli update` erneut starten; antwortet das Modem nicht, neu einstecken.");
    case ModemAdvice::kUpdateAgain:
        return Pick(language, "The modem is back in normal mode with an incomplete firmware: run `fennwick-cli update` again.",
                    "Das Modem ist wieder im Normalmodus, seine Firmware ist unvollst\xc3\xa4ndig: `fennwick-cli update` erneut starten.");
    // Leaves the switch for the return below it, so an unexpected value also gets the most careful
    // advice.
    case ModemAdvice::kRecoverThenUpdate: break;
    }
    return Pick(language, "The modem may be left in download mode: run `fennwick-cli recover` (if that fails, replug the modem), then run `fennwick-cli update` again.",
                "Das Modem steht vielleicht noch im Download-Modus: `fennwick-cli recover` starten (scheitert das, Modem neu einstecken), dann erneut updaten.");
}

std::string RejectionLogWords(int rejectedBlock, const std::string& rejectionLogFile, Language language) {
    // -1 stands for no rejected block; any other number, 0 included, yields the hint. An empty
    // file name falls back to log0.txt.
    if (rejectedBlock == -1) return {};
    const std::string file = EscapeControls(rejectionLogFile.empty() ? "log0.txt" : rejectionLogFile);
    return Pick(language, " The modem's answers to the rejected block are in ", " Die Antworten des Modems auf den abgelehnten Block stehen in ") +
           file + Pick(language, " in the folder the tool was started in.", " im Startordner.");
}

// Folds the codes of several runs into one, starting from kExitPassed. A pass never hides a
// failure, and among failures the lowest number wins, so the order of the runs does not matter: 0,
// 8, 6 and 6, 0, 8 both end as 6.
int CombineExitCodes(int sofar, int code) {
    if (code == kExitPassed) return sofar;
    return sofar == kExitPassed ? code : std::min(sofar, code);
}

}  // namespace fennwick::cli
