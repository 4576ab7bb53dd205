#include "app/cli/run_history.h"

#include "app/cli/set_fingerprint.h"

namespace fennwick::cli {

std::string SetFingerprintFor(const std::string& firmwareFolder) {
    std::string error;
    return firmwareFolder.empty() ? CarriedSetFingerprint() : FolderSetFingerprint(firmwareFolder, error);
}

HistoryWriter::HistoryWriter(std::string verb, std::string fingerprint)
    : verb_(std::move(verb)), fingerprint_(std::move(fingerprint)), host_(HostName()) {}

std::string FailedStepOf(int exitCode, EngineStep failed, bool enginePassed) {
    if (exitCode == 0) return "";
    if (failed != EngineStep::kNone) return EngineStepId(failed);
    return enginePassed ? "come-back" : "";
}

void HistoryWriter::Record(const ModemRunFacts& facts, TerminalOutput& output) const {
    HistoryRecord record;
    record.start = UtcIso8601(facts.startSeconds);
    record.end = UtcIso8601(facts.endSeconds);
    record.host = host_;
    record.verb = verb_;
    record.port = facts.port;
    record.place = facts.place;
    record.imei = facts.imei;
    record.versionBefore = facts.versionBefore;
    record.versionAfter = facts.versionAfter;
    record.firmwareSet = fingerprint_;
    record.result = facts.outcome;
    record.exitCode = facts.exitCode;
    record.failedStep = facts.failedStep;
    record.rejectedBlocks = facts.rejectedBlocks;
    record.durationMs = facts.durationMs;
    record.logFile = facts.logFile;
    if (std::string error; !AppendHistory(record, error))
        output.Error("fennwick-cli: " + std::string(output.Pick("the update history was not written: ",
                                                                 "der Verlauf wurde nicht geschrieben: ")) + error);
}

}  // namespace fennwick::cli
