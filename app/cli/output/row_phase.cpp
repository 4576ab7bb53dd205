#include "app/cli/output/row_phase.h"

#include "app/cli/output/outside_text.h"
#include "app/cli/output/session_words.h"

namespace fennwick::cli {

bool AfterTheWork(EngineStep step) {
    return step == EngineStep::kRecover || step == EngineStep::kSwitchToNormal || step == EngineStep::kFinish;
}

void RowPhase::OnStatus(const SessionStep& step) {
    if (stepWordsEnd) stepWords.clear();
    stepWordsEnd = false;
    phase = step.name;
    if (!AfterTheWork(step.step)) workPhase = stepWords.empty() ? EscapeEngineText(step.name) : stepWords;
}

void RowPhase::OnEngineStep(const SessionStep& step, Language language) {
    const std::string words = StepWords(step.step, step.archive, step.archiveCount, step.archiveName, language);
    stepWordsEnd = words.empty();
    if (words.empty()) return;
    stepWords = words;
    if (!AfterTheWork(step.step)) workPhase = words;
}

void RowPhase::OnWaiting(std::string phaseNow) {
    phase = std::move(phaseNow);
    stepWords.clear();
}

std::string RowPhase::Shown() const {
    if (!endWords.empty()) return endWords;
    return stepWords.empty() ? EscapeEngineText(phase) : stepWords;
}

std::string RowPhase::EndPhase(const SessionReport& report) const {
    const bool waitedForReturn = report.result == ResultClass::kNotBack || report.result == ResultClass::kOtherModemBack;
    return waitedForReturn || workPhase.empty() ? EscapeEngineText(phase) : workPhase;
}

void RowPhase::End(const SessionReport& report, const std::string& outcome, bool interrupted, Language language) {
    const std::string where = EndPhase(report);
    stepWords.clear();
    phase = outcome == "passed" ? "passed" : "FAILED";
    if (outcome != "passed") endWords = RunEndWords(interrupted ? "interrupted" : outcome, where, language);
}

}  // namespace fennwick::cli
