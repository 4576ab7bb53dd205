// What an update is said to be at, from a session's events (RowPhase, shared by the one-modem bar,
// update --all and the station): a table of event sequences and the words and progress shown
// during and after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/output/row_phase.h"

namespace fennwick::cli {
namespace {

struct Event {
    enum Kind { kStatus, kTyped, kWaiting, kProgress } kind;
    EngineStep step = EngineStep::kNone;
    int archive = -1;
    std::string text;  // the status text, the archive's name or the wait's phase
    int progress = -1;
};

Event Status(const std::string& text, EngineStep step) { return {Event::kStatus, step, -1, text}; }
Event Typed(EngineStep step, int archive = -1, const std::string& archiveName = "") {
    return {Event::kTyped, step, archive, archiveName};
}
Event Waiting(const std::string& phase) { return {Event::kWaiting, EngineStep::kNone, -1, phase}; }
// A progress value the engine posts while `step` is the step it announced last.
Event Progress(int value, EngineStep step) { return {Event::kProgress, step, -1, "", value}; }

struct RowCase {
    const char* name;
    std::vector<Event> events;
    std::string shownBeforeTheEnd;
    ResultClass result;
    std::string outcome;
    bool interrupted;
    std::string shownAtTheEnd;
    int progressBeforeTheEnd = 0;
    int progressAtTheEnd = 0;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class RowPhaseCases : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowPhaseCases, ShowWordsDuringAndAfterTheRun) {
    const RowCase& c = GetParam();
    RowPhase row;
    for (const Event& e : c.events) {
        SessionStep step;
        step.step = e.step;
        step.archive = e.archive;
        step.archiveCount = e.archive >= 0 ? 7 : 0;
        if (e.kind == Event::kProgress) {
            step.progress = e.progress;
            row.OnProgress(step);
        } else if (e.kind == Event::kStatus) {
            step.name = e.text;
            row.OnStatus(step);
        } else if (e.kind == Event::kTyped) {
            step.archiveName = e.text;
            row.OnEngineStep(step, Language::kEnglish);
        } else {
            row.OnWaiting(e.text);
        }
    }
    EXPECT_EQ(row.Shown(), c.shownBeforeTheEnd);
    EXPECT_EQ(row.workProgress, c.progressBeforeTheEnd);
    SessionReport report;
    report.result = c.result;
    row.End(report, c.outcome, c.interrupted, Language::kEnglish);
    EXPECT_EQ(row.Shown(), c.shownAtTheEnd);
    EXPECT_EQ(row.workProgress, c.progressAtTheEnd);
}

const std::vector<Event> kSending = {Typed(EngineStep::kSwitchToDownload), Status("Switch to Download Mode......", EngineStep::kSwitchToDownload),
                                     Typed(EngineStep::kSendArchive, 0, "nocd.iso"), Status("Downloading nocd.iso......", EngineStep::kSendArchive)};

std::vector<Event> Then(std::vector<Event> events, const std::vector<Event>& more) {
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

// The first archive's transfer up to 20, then the engine's recovery and its closing steps, which
// post 98 whether the run passed or not.
const std::vector<Event> kSentTo20 = Then(kSending, {Progress(6, EngineStep::kSendArchive), Progress(20, EngineStep::kSendArchive)});
const std::vector<Event> kClosing = {Typed(EngineStep::kRecover), Status("Recover Setting......", EngineStep::kRecover),
                                     Typed(EngineStep::kSwitchToNormal), Status("Recover Setting success!", EngineStep::kSwitchToNormal),
                                     Progress(98, EngineStep::kSwitchToNormal), Typed(EngineStep::kFinish),
                                     Status("Open autorun...", EngineStep::kFinish)};
// A modem found in download mode that could not be switched out of it: no recovery runs, and the
// closing 98 comes while the switch is still the step announced last.
const std::vector<Event> kStuckInDownload = {Status("Download Version...", EngineStep::kNone), Typed(EngineStep::kSetup), Progress(1, EngineStep::kSetup),
                                             Progress(2, EngineStep::kSetup), Typed(EngineStep::kLeaveDownloadMode),
                                             Progress(98, EngineStep::kLeaveDownloadMode), Typed(EngineStep::kFinish),
                                             Status("Open autorun...", EngineStep::kFinish)};

INSTANTIATE_TEST_SUITE_P(
    Events, RowPhaseCases,
    ::testing::Values(
        RowCase{"ProgrammingInWords", Then(kSending, {Typed(EngineStep::kProgram, 4, "modem")}), "programming modem.wrapped 5/7",
                ResultClass::kPassed, "passed", false, "passed", 0, 100},
        RowCase{"SwitchBeforeTheConfigInWords",
                Then(kSending, {Typed(EngineStep::kSwitchBeforeConfig, 6, "productConfig"), Status("Switch to Download Mode......", EngineStep::kSwitchBeforeConfig)}),
                "switching the modem before productConfig.bin 7/7", ResultClass::kTransferFailed, "failed", false,
                "FAILED at switching the modem before productConfig.bin 7/7"},
        // A step without words of its own: its first status text is shown; a failure in the
        // recovery that follows ends at the work before it.
        RowCase{"ARecoveryIsShownByItsTextButTheFailureNamesTheWork",
                Then(kSending, {Typed(EngineStep::kRecover), Status("Recover Setting......", EngineStep::kRecover)}),
                "Recover Setting......", ResultClass::kTransferFailed, "failed", false, "FAILED at sending nocd.iso.wrapped 1/7"},
        RowCase{"AStopSaysStopped", kSending, "sending nocd.iso.wrapped 1/7", ResultClass::kStopped, "failed", true,
                "stopped at sending nocd.iso.wrapped 1/7"},
        RowCase{"AModemNotBackEndsAtTheWait",
                Then(kSending, {Typed(EngineStep::kFinish), Waiting("waiting for the modem to come back")}),
                "waiting for the modem to come back", ResultClass::kNotBack, "not-back", false,
                "FAILED at waiting for the modem to come back"},
        RowCase{"NoStepYetEndsAtThePhase", {Waiting("waiting for a channel")}, "waiting for a channel",
                ResultClass::kPortOpenFailed, "failed", false, "FAILED at waiting for a channel"},
        // The progress shown is the work's: the engine's closing 98 moves it for no run; a passed
        // run ends at 100, any other at the progress its work reached.
        RowCase{"APassedRunEndsAt100", Then(Then(kSentTo20, {Progress(97, EngineStep::kSendArchive)}), kClosing),
                "Open autorun...", ResultClass::kPassed, "passed", false, "passed", 97, 100},
        RowCase{"AFailedTransferEndsAtTheProgressItReached", Then(kSentTo20, kClosing), "Open autorun...",
                ResultClass::kTransferFailed, "transfer-failed", false, "FAILED at sending nocd.iso.wrapped 1/7", 20, 20},
        RowCase{"AStoppedTransferEndsAtTheProgressItReached", Then(kSentTo20, kClosing), "Open autorun...",
                ResultClass::kStopped, "interrupted", true, "stopped at sending nocd.iso.wrapped 1/7", 20, 20},
        RowCase{"AFailedSwitchEndsAtTheProgressBeforeIt",
                Then({Typed(EngineStep::kCloseAutorun), Progress(4, EngineStep::kCloseAutorun), Typed(EngineStep::kSwitchToDownload),
                      Status("Switch to Download Mode......", EngineStep::kSwitchToDownload),
                      Status("Switch to Download Mode fail......", EngineStep::kSwitchToDownload)},
                     kClosing),
                "Open autorun...", ResultClass::kEngineOther, "failed", false, "FAILED at switching the modem to download mode", 4, 4},
        RowCase{"TheClosingProgressAfterAFailedLeaveIsTakenBack", kStuckInDownload, "Open autorun...",
                ResultClass::kEngineOther, "failed", false, "FAILED at Download Version...", 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick::cli
