// The station's decisions, from tables: what a change at a place means, what to do with a modem
// that answered, a place's state after its report; the places' comparison; which IMEIs the history
// says are current; the station's exit code.
#include <gtest/gtest.h>

#include "app/core/station.h"
#include "app/cli/verbs/cli_station.h"
#include "app/cli/output/exit_codes.h"
#include "host/modem_places.h"

namespace fennwick {
namespace {

struct PlaceCase {
    PlaceState state;
    bool counted, present;
    PlaceAction action;
};

TEST(StationDecisions, AChangeAtAPlace) {
    const PlaceCase cases[] = {
        // A session runs: whatever is seen there is its modem (re-enumeration), present or not.
        {PlaceState::kIdentifying, true, false, PlaceAction::kSameModem},
        {PlaceState::kWaiting, true, true, PlaceAction::kSameModem},
        {PlaceState::kUpdating, true, false, PlaceAction::kSameModem},
        {PlaceState::kUpdating, true, true, PlaceAction::kSameModem},
        {PlaceState::kComingBack, true, true, PlaceAction::kSameModem},
        // Done and left plugged in: not taken again; once gone, the place is free.
        {PlaceState::kPassed, true, true, PlaceAction::kNone},
        {PlaceState::kPassed, true, false, PlaceAction::kGone},
        {PlaceState::kFailed, true, true, PlaceAction::kNone},
        {PlaceState::kRefused, true, true, PlaceAction::kNone},
        {PlaceState::kCurrent, true, false, PlaceAction::kGone},
        // A free place: a modem there is new.
        {PlaceState::kEmpty, false, true, PlaceAction::kStart},
        {PlaceState::kEmpty, false, false, PlaceAction::kNone},
        {PlaceState::kFailed, false, true, PlaceAction::kStart},  // its modem left while it ran
        {PlaceState::kNotStarted, false, true, PlaceAction::kStart},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.state) << " counted " << c.counted << " present " << c.present);
        EXPECT_EQ(DecidePlaceChange(c.state, c.counted, c.present), c.action);
    }
}

TEST(StationDecisions, AModemThatAnswered) {
    EXPECT_EQ(DecideIdentity(true, false, false), IdentityAction::kUpdate);
    EXPECT_EQ(DecideIdentity(true, true, false), IdentityAction::kAlreadyCurrent);
    EXPECT_EQ(DecideIdentity(true, true, true), IdentityAction::kUpdate);
    EXPECT_EQ(DecideIdentity(false, false, false), IdentityAction::kRefuse);
    EXPECT_EQ(DecideIdentity(false, true, true), IdentityAction::kRefuse);
}

TEST(StationDecisions, APlaceAfterItsReport) {
    SessionReport report;
    report.result = ResultClass::kPassed;
    report.engineResult = 1;
    EXPECT_EQ(StateAfterReport(report), PlaceState::kPassed);
    report.result = ResultClass::kStopped;
    EXPECT_EQ(StateAfterReport(report), PlaceState::kFailed);  // cut while the engine ran
    report.engineResult = -1;
    EXPECT_EQ(StateAfterReport(report), PlaceState::kNotStarted);
    report.result = ResultClass::kNotBack;
    report.engineResult = 1;
    EXPECT_EQ(StateAfterReport(report), PlaceState::kFailed);
    EXPECT_DOUBLE_EQ(ModemsPerHour(4, 3600000), 4.0);
    EXPECT_DOUBLE_EQ(ModemsPerHour(1, 60000), 60.0);
    EXPECT_DOUBLE_EQ(ModemsPerHour(3, 999), 0.0);
}

TEST(StationPlaces, ComparedListings) {
    // P2 re-enumerated under another port; P3 emptied; P4 filled; at P5 one modem was unplugged
    // and another plugged in between the two looks, under the same port.
    const PlaceListing before = {{"P1", {"COM5", "a"}}, {"P2", {"COM6", "b"}}, {"P3", {"COM7", "c"}}, {"P5", {"COM10", "e"}}};
    const PlaceListing now = {{"P1", {"COM5", "a"}}, {"P2", {"COM9", "b"}}, {"P4", {"COM8", "d"}}, {"P5", {"COM10", "f"}}};
    const std::vector<PlaceChange> expected = {{"P2", "COM9", true}, {"P3", "", false}, {"P4", "COM8", true},
                                               {"P5", "", false}, {"P5", "COM10", true}};
    EXPECT_EQ(ComparePlaces(before, now), expected);
    EXPECT_TRUE(ComparePlaces(now, now).empty());
    ModemInstance a{"usbser", "USB\\A", 5, "P1"}, b{"usbser", "USB\\B", 6, ""};
    EXPECT_EQ(PlacesOfInstances({a, b}), (PlaceListing{{"P1", {"COM5", "USB\\A"}}}));
}

TEST(StationHistory, CurrentImeisArePassedWithThisSet) {
    auto entry = [](const char* imei, const char* result, int code, const char* set) {
        cli::HistoryEntry e;
        e.record.imei = imei;
        e.record.result = result;
        e.record.exitCode = code;
        e.record.firmwareSet = set;
        return e;
    };
    const std::vector<cli::HistoryEntry> entries = {entry("1", "passed", 0, "abc"), entry("2", "passed", 0, "old"),
                                                    entry("3", "failed", 7, "abc"), entry("4", "not-back", 8, "abc")};
    EXPECT_EQ(cli::CurrentImeis(entries, "abc"), (std::set<std::string>{"1"}));
    EXPECT_TRUE(cli::CurrentImeis(entries, "").empty());
}

TEST(StationExit, FirstFailureOrTheSignal) {
    EXPECT_EQ(cli::StationExitCode({}, 0), 0);
    EXPECT_EQ(cli::StationExitCode({}, 15), 0);
    EXPECT_EQ(cli::StationExitCode({8, 6}, 0), 6);
    EXPECT_EQ(cli::StationExitCode({7}, 15), cli::kExitTerminated);
}

}  // namespace
}  // namespace fennwick
