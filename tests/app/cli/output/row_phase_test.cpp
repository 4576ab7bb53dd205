// What a modem's row says its update is at, from a session's events (RowPhase, shared by update
// --all and the station): a table of event sequences and the words shown during and after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/output/row_phase.h"

namespace fennwick::cli {
namespace {

struct Event {
    enum Kind { kStatus, kTyped, kWaiting } kind;
    EngineStep step = EngineStep::kNone;
    int archive = -1;
    std::string text;  // the status text, the archive's name or the wait's phase
};

Event Status(const std::string& text, EngineStep step) { return {Event::kStatus, step, -1, text}; }
Event Typed(EngineStep step, int archive = -1, const std::string& archiveName = "") {
    return {Event::kTyped, step, archive, archiveName};
}
Event Waiting(const std::string& phase) { return {Event::kWaiting, EngineStep::kNone, -1, phase}; }

struct RowCase {
    const char* name;
    std::vector<Event> events;
    std::string shownBeforeTheEnd;
    ResultClass result;
    std::string outcome;
    bool interrupted;
    std::string shownAtTheEnd;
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
        if (e.kind == Event::kStatus) {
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
    SessionReport report;
    report.result = c.result;
    row.End(report, c.outcome, c.interrupted, Language::kEnglish);
    EXPECT_EQ(row.Shown(), c.shownAtTheEnd);
}

const std::vector<Event> kSending = {Typed(EngineStep::kSwitchToDownload), Status("Switch to Download Mode......", EngineStep::kSwitchToDownload),
                                     Typed(EngineStep::kSendArchive, 0, "nocd.iso"), Status("Downloading nocd.iso......", EngineStep::kSendArchive)};

std::vector<Event> Then(std::vector<Event> events, const std::vector<Event>& more) {
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

INSTANTIATE_TEST_SUITE_P(
    Events, RowPhaseCases,
    ::testing::Values(
        RowCase{"ProgrammingInWords", Then(kSending, {Typed(EngineStep::kProgram, 4, "modem")}), "programming modem.wrapped 5/7",
                ResultClass::kPassed, "passed", false, "passed"},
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
                ResultClass::kPortOpenFailed, "failed", false, "FAILED at waiting for a channel"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick::cli
