/*
 * Translates between one modem's update session and the command line: settings go in, and the
 * finished report comes back as an exit code, an outcome, a message and a history record.
 * EndOfSession is called first, because RunFactsOf takes the SessionEnd it returns and relies on
 * its exit code. The functions keep no state between calls.
 */
#include "app/cli/verbs/update_steps.h"

#include <utility>

#include "app/cli/output/exit_codes.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/output/session_words.h"
#include "engine/update_sequence.h"

namespace fennwick::cli {

SessionSettings ChannelSessionSettings(int channel, uint32_t comeBackLimitMs, std::string fileList, LogSink* trace,
                                       std::function<bool()> stopRequested) {
    SessionSettings settings;
    settings.channel = channel;
    settings.comeBackLimitMs = comeBackLimitMs;
    settings.fileList = std::move(fileList);
    // Named by channel so that sessions on different channels write separate files: channel 2 gets
    // "log2.txt".
    settings.rejectionLog = "log" + std::to_string(channel) + ".txt";
    settings.trace = trace;
    settings.stopRequested = std::move(stopRequested);
    return settings;
}

std::string SilenceWords(uint32_t silentMs, const std::string& phase) {
    // Whole seconds, rounded down: 300999 ms reads as 300 s. The phase is escaped because its text
    // comes from the engine.
    return "the modem gave no sign of life for " + std::to_string(silentMs / 1000) + " s (at \"" + EscapeEngineText(phase) +
           "\")";
}

SessionEnd EndOfSession(const SessionReport& report, Language language, uint32_t comeBackLimitMs,
                        const std::string& silence, bool atItsPlace) {
    SessionEnd end;
    end.exitCode = ExitCodeForReport(report);
    // Both conditions count: if the session ended in some other way before the stop took hold, its
    // real result is reported and the silence words are dropped.
    if (!silence.empty() && report.result == ResultClass::kStopped) {
        end.outcome = "modem-silent";
        end.message = silence + StoppedModemWords(report.recovery, language, comeBackLimitMs);
        return end;
    }
    end.outcome = OutcomeName(report.result);
    switch (report.result) {
    case ResultClass::kPortOpenFailed:
    case ResultClass::kFileOpenFailed:
    case ResultClass::kCommandRefused:
    case ResultClass::kTransferFailed:
    case ResultClass::kPortLost:
    case ResultClass::kEngineOther:
        // These results are explained from the engine's own result code as well as the class; the
        // others need only the report.
        end.message = EngineFailureWords(report.result, report.engineResult, language, comeBackLimitMs, atItsPlace) +
                      LoadRefusedWords(report, language);
        break;
    default: end.message = ReportWords(report, language, comeBackLimitMs); break;
    }
    return end;
}

ModemRunFacts RunFactsOf(const UpdatedModem& modem, const SessionReport& report, const SessionEnd& end,
                         const std::string& logFile) {
    ModemRunFacts facts;
    facts.port = modem.port;
    facts.place = modem.place;
    facts.imei = modem.imei;
    facts.versionBefore = modem.versionBefore;
    // Left empty for a run that did not pass, so the history never claims a new version for it.
    if (end.exitCode == kExitPassed) facts.versionAfter = report.newVersion;
    facts.outcome = end.outcome;
    facts.exitCode = end.exitCode;
    facts.failedStep = FailedStepOf(end.exitCode, report.failedEngineStep, report.engineResult == kUpdatePassed);
    facts.rejectedBlocks = report.rejections;
    facts.logFile = logFile;
    facts.startSeconds = modem.startSeconds;
    // Taken at the time of this call, so the record should be built as soon as the session ends;
    // the duration below uses the report's own times instead.
    facts.endSeconds = UtcNowSeconds();
    facts.durationMs = static_cast<uint32_t>(report.endMs - report.startMs);
    return facts;
}

}  // namespace fennwick::cli
