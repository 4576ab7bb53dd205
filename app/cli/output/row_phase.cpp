/*
 * Turns a session's events into the words and progress a front end shows for one update. Status
 * texts, typed steps and progress each update their own fields, and Shown picks among them: end
 * words first, then the step's words, then the status text. Beside that, workPhase and
 * workProgress follow the work alone and stop moving at the closing steps or once the engine has
 * returned, so that End can name the phase that failed.
 */
#include "app/cli/output/row_phase.h"

#include <algorithm>

#include "app/cli/output/outside_text.h"
#include "app/cli/output/session_words.h"

namespace fennwick::cli {

bool AfterTheWork(EngineStep step) {
    return step == EngineStep::kRecover || step == EngineStep::kSwitchToNormal || step == EngineStep::kFinish;
}

void RowPhase::OnStatus(const SessionStep& event) { OnStatus(event, EscapeEngineText(event.name)); }

void RowPhase::OnStatus(const SessionStep& event, const std::string& words) {
    lastWasProgress_ = false;
    // The old step's words stay up until the first status text of the wordless step, so the row is
    // never blank in between.
    if (stepWordsEnd) stepWords.clear();
    stepWordsEnd = false;
    phase = event.name;
    phaseWords = words;
    if (!workOver && !AfterTheWork(event.step)) workPhase = stepWords.empty() ? words : stepWords;
}

bool RowPhase::OnProgress(const SessionStep& event) {
    lastWasProgress_ = false;
    if (workOver || AfterTheWork(event.step)) return false;
    const int value = std::clamp(event.progress, 0, 100);
    workProgressBefore_ = workProgress;
    lastWasProgress_ = true;
    if (value == workProgress) return false;
    workProgress = value;
    return true;
}

void RowPhase::OnEngineStep(const SessionStep& event, Language language) {
    // With the work at 80, a posted 100 followed directly by kFinish goes back to 80. Just the
    // last progress event is undone, and any event in between cancels this.
    if (lastWasProgress_ && event.step == EngineStep::kFinish) workProgress = workProgressBefore_;
    lastWasProgress_ = false;
    step = event.step;
    const std::string words = StepWords(event.step, event.archive, event.archiveCount, event.archiveName, language);
    stepWordsEnd = words.empty();
    if (words.empty()) return;
    stepWords = words;
    if (!workOver && !AfterTheWork(event.step)) workPhase = words;
}

void RowPhase::OnWaiting(std::string phaseNow) { OnOwnPhase(EscapeEngineText(phaseNow)); phase = std::move(phaseNow); }

void RowPhase::OnOwnPhase(const std::string& words) {
    lastWasProgress_ = false;
    phase = words;
    phaseWords = words;
    stepWords.clear();
}

void RowPhase::OnEngineReturned() {
    lastWasProgress_ = false;
    workOver = true;
    // What is shown stays until the next status text or phase says what follows.
    phaseWords = Shown();
    stepWords.clear();
}

std::string RowPhase::Shown() const {
    if (!endWords.empty()) return endWords;
    return stepWords.empty() ? phaseWords : stepWords;
}

std::string RowPhase::EndPhase(const SessionReport& report) const {
    const bool waitedForReturn = report.result == ResultClass::kNotBack || report.result == ResultClass::kOtherModemBack;
    return waitedForReturn || workPhase.empty() ? phaseWords : workPhase;
}

void RowPhase::End(const SessionReport& report, const std::string& outcome, bool interrupted, Language language) {
    // Taken before phaseWords is overwritten below, as EndPhase may return it.
    const std::string where = EndPhase(report);
    stepWords.clear();
    lastWasProgress_ = false;
    phase = outcome == "passed" ? "passed" : "FAILED";
    phaseWords = phase;
    if (outcome == "passed")
        workProgress = 100;
    else
        endWords = RunEndWords(interrupted ? "interrupted" : outcome, where, language);
}

}  // namespace fennwick::cli
