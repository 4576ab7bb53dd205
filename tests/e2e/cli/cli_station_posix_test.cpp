// fennwick-cli station against simulated modems plugged in and unplugged while it runs
// (fennwick-modemsim --arrivals): modems that come one by one and several at once are each updated
// once, through their own re-enumerations and while left plugged in; one that fails leaves the
// others passed; a refused version gets update's words; a modem plugged in again after its pass
// is already current; Ctrl-C, asked and confirmed, stops the running updates, each modem back in
// normal mode. Every update is one history record of verb "station".
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"
#include "tests/support/modem_sim_fixture_arrivals.h"

namespace fennwick::testing {
namespace {

constexpr int kStationLimitMs = 120000;

std::vector<std::string> StationArguments() {
    std::vector<std::string> arguments = {"station", "--json"};
    arguments.insert(arguments.end(), kShortComeBack.begin(), kShortComeBack.end());
    return arguments;
}

// The place lines of a --json run for one IMEI, in order.
std::vector<SimTranscriptEntry> PlaceLines(const std::string& out, const std::string& imei) {
    std::vector<SimTranscriptEntry> lines;
    for (const SimTranscriptEntry& line : JsonLines(out))
        if (Member(line, "type") == "place" && Member(line, "imei") == imei) lines.push_back(line);
    return lines;
}

// The steps a place's lines said its update was at, each once, in order.
std::vector<std::string> Steps(const std::vector<SimTranscriptEntry>& lines) {
    std::vector<std::string> steps;
    for (const SimTranscriptEntry& line : lines) {
        const std::string step = Member(line, "step");
        if (!step.empty() && (steps.empty() || steps.back() != step)) steps.push_back(step);
    }
    return steps;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string StateText(const std::string& imei, const std::string& state) {
    return "\"imei\":\"" + imei + "\",\"state\":\"" + state + "\"";
}

class Station {
public:
    bool Start(std::string& error) {
        SimulatedArrivalsOptions options;
        options.arguments = kQuickSim;
        if (!arrivals.Start(options)) {
            error = arrivals.LastError();
            return false;
        }
        arrivals.ExportEnvironment();
        program = std::make_unique<ChildProgram>(kCliProgram, StationArguments(), RunEnvironment(payloadRoot));
        return program->Started() && program->WaitForOutput("\"type\":\"station\",\"state\":\"running\"", 60000);
    }
    // Plugs in `name` (with its options) and gives its IMEI.
    std::string Plug(const std::string& name, const std::string& options = "") {
        if (!arrivals.Send("now arrive " + name + (options.empty() ? "" : " " + options))) return "";
        if (!arrivals.WaitForEvent("arrive", name, 15000, ++arrived_[name])) return "";
        return Member(arrivals.Events("arrive", name).back(), "imei");
    }
    // The IMEI of `name`'s first arrival, once it has arrived (its "now arrive" line sent before);
    // "" when it did not within the limit. Modems plugged in together are ready in any order.
    std::string ArrivedImei(const std::string& name) {
        if (!arrivals.WaitForEvent("arrive", name, 15000)) return "";
        return Member(arrivals.Events("arrive", name).front(), "imei");
    }
    bool WaitFor(const std::string& imei, const std::string& state) {
        return program->WaitForOutput(StateText(imei, state), kStationLimitMs);
    }

    ScratchFolder payloadRoot;
    SimulatedArrivals arrivals;
    std::unique_ptr<ChildProgram> program;

private:
    std::map<std::string, size_t> arrived_;
};

TEST(CliStation, TakesEachModemAsItComesAndUpdatesItOnce) {
    Station station;
    std::string error;
    ASSERT_TRUE(station.Start(error)) << error;
    // One by one, then three at once: one of them fails, one may not be updated.
    const std::string a = station.Plug("a");
    ASSERT_FALSE(a.empty());
    ASSERT_TRUE(station.WaitFor(a, "passed")) << station.program->Finish(1000).out;
    ASSERT_TRUE(station.arrivals.Send("now arrive b"));
    ASSERT_TRUE(station.arrivals.Send("now arrive c --refuse-load"));
    ASSERT_TRUE(station.arrivals.Send("now arrive d --software-version PLV_AT_BX999CAT9_V2.0.0"));
    const std::string b = station.ArrivedImei("b");
    ASSERT_FALSE(b.empty()) << "b did not arrive: " << station.arrivals.Output();
    const std::string c = station.ArrivedImei("c");
    ASSERT_FALSE(c.empty()) << "c did not arrive: " << station.arrivals.Output();
    const std::string d = station.ArrivedImei("d");
    ASSERT_FALSE(d.empty()) << "d did not arrive: " << station.arrivals.Output();
    ASSERT_TRUE(station.WaitFor(b, "passed")) << station.program->Finish(1000).out;
    ASSERT_TRUE(station.WaitFor(c, "failed")) << station.program->Finish(1000).out;
    ASSERT_TRUE(station.WaitFor(d, "refused")) << station.program->Finish(1000).out;
    // a unplugged and plugged in again at its place: the history says it carries the set.
    ASSERT_TRUE(station.arrivals.Send("now leave a"));
    ASSERT_TRUE(station.arrivals.WaitForEvent("leave", "a", 15000));
    ASSERT_EQ(station.Plug("a"), a);
    ASSERT_TRUE(station.WaitFor(a, "already-current")) << station.program->Finish(1000).out;

    ASSERT_TRUE(station.program->Signal(SIGINT));  // nothing runs: the station ends
    const ProgramResult run = station.program->Finish(kStationLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;  // c's refused command

    // a and b were updated once each, through their re-enumerations and while left plugged in.
    for (const std::string name : {"a", "b"}) {
        SCOPED_TRACE(name);
        const std::vector<SimTranscriptEntry> transcript = station.arrivals.Transcript(name);
        EXPECT_EQ(CommandCount(transcript, "AT%DEBUG=99"), 1u);
        EXPECT_EQ(CommandCount(transcript, "AT%LOAD"), 7u);
        EXPECT_EQ(ModeByTranscript(transcript, 0), 0);
    }
    EXPECT_TRUE(station.arrivals.Transcript("a", 2).empty() ||
                CommandCount(station.arrivals.Transcript("a", 2), "AT%DEBUG=99") == 0u);
    EXPECT_EQ(CommandCount(station.arrivals.Transcript("d"), "AT%DEBUG=99"), 0u);
    // The refusal in update's words; the failed modem's line carries its exit code.
    const std::vector<SimTranscriptEntry> dLines = PlaceLines(run.out, d);
    ASSERT_FALSE(dLines.empty());
    EXPECT_EQ(Member(dLines.back(), "message"),
              "the modem's software version (PLV_AT_BX999CAT9_V2.0.0) may not be updated by this tool; nothing was sent");
    const std::vector<SimTranscriptEntry> cLines = PlaceLines(run.out, c);
    ASSERT_FALSE(cLines.empty());
    EXPECT_EQ(Member(cLines.back(), "exit_code"), "6");
    // The steps in update's words where the engine's texts do not say them; a failed update's last
    // line says where it failed.
    const std::vector<std::string> aSteps = Steps(PlaceLines(run.out, a));
    for (const char* step : {"switching the modem to download mode", "sending nocd.iso.wrapped 1/7",
                             "programming modem.wrapped 5/7", "switching the modem before productConfig.bin 7/7",
                             "programming productConfig.bin 7/7"})
        EXPECT_TRUE(Has(aSteps, step)) << step << " not among " << ::testing::PrintToString(aSteps);
    EXPECT_EQ(Member(cLines.back(), "ended_at"), "sending nocd.iso.wrapped 1/7") << run.out;
    // b's place went from updating to passed without a second session.
    size_t bStarts = 0;
    for (const SimTranscriptEntry& line : PlaceLines(run.out, b)) bStarts += Member(line, "state") == "identifying";
    EXPECT_EQ(bStarts, 1u);

    // One record per update: a, b passed, c failed; nothing for the refused or current ones.
    std::map<std::string, std::vector<SimTranscriptEntry>> records;
    for (const SimTranscriptEntry& record : HistoryRecords(station.payloadRoot)) records[Member(record, "imei")].push_back(record);
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(records[a].size(), 1u);
    ASSERT_EQ(records[b].size(), 1u);
    ASSERT_EQ(records[c].size(), 1u);
    EXPECT_EQ(Member(records[a][0], "verb"), "station");
    EXPECT_EQ(Member(records[a][0], "result"), "passed");
    EXPECT_EQ(Member(records[b][0], "result"), "passed");
    EXPECT_EQ(Member(records[c][0], "exit_code"), "6");
    const std::vector<SimTranscriptEntry> aArrivals = station.arrivals.Events("arrive", "a");
    ASSERT_FALSE(aArrivals.empty()) << station.arrivals.Output();
    EXPECT_EQ(Member(records[a][0], "place"), Member(aArrivals.front(), "location"));
}

struct StopCase {
    const char* name;
    int signal;
    int exitCode;
    bool asks;  // a Ctrl-C asks first; a second one confirms
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CliStationStop : public ::testing::TestWithParam<StopCase> {};

// With two updates in their transfers: Ctrl-C asks (how many run, that stopping returns each to
// normal mode) and a second one stops them; SIGTERM and SIGHUP stop them at once. Each modem is
// back in normal mode with its record in the history.
TEST_P(CliStationStop, StopsEveryUpdateBackInNormalMode) {
    const StopCase& c = GetParam();
    Station station;
    std::string error;
    ASSERT_TRUE(station.Start(error)) << error;
    ASSERT_TRUE(station.arrivals.Send("now arrive a --ack-delay-ms 6000:1"));
    ASSERT_TRUE(station.arrivals.Send("now arrive b --ack-delay-ms 6000:1"));
    const std::map<std::string, std::string> imeis = {{"a", station.ArrivedImei("a")}, {"b", station.ArrivedImei("b")}};
    for (const auto& [name, imei] : imeis) ASSERT_FALSE(imei.empty()) << name << " did not arrive: " << station.arrivals.Output();
    auto inTransfer = [&](const char* name) {
        for (const SimTranscriptEntry& frame : station.arrivals.Transcript(name))
            if (frame.frame == "data") return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return inTransfer("a") && inTransfer("b"); })) << station.program->Finish(1000).out;
    ASSERT_TRUE(station.program->Signal(c.signal));
    if (c.asks) {
        ASSERT_TRUE(station.program->WaitForOutput("2 updates are running; stopping returns each modem to normal mode",
                                                   kStationLimitMs))
            << station.program->Finish(1000).out;
    }
    const size_t stoppedAt[2] = {station.arrivals.Transcript("a").size(), station.arrivals.Transcript("b").size()};
    if (c.asks) {
        ASSERT_TRUE(station.program->Signal(c.signal));
    }
    const ProgramResult run = station.program->Finish(kStationLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::map<std::string, size_t> at = {{"a", stoppedAt[0]}, {"b", stoppedAt[1]}};
    for (const auto& [name, from] : at) {
        SCOPED_TRACE(name);
        const std::vector<SimTranscriptEntry> transcript = station.arrivals.Transcript(name);
        EXPECT_EQ(ModeByTranscript(transcript, 0), 0);
        EXPECT_EQ(CommandCount(transcript, "AT%MODE=0", from), 1u);
        const std::vector<SimTranscriptEntry> lines = PlaceLines(run.out, imeis.at(name));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Member(lines.back(), "state"), "failed");
        EXPECT_EQ(Member(lines.back(), "message"), "stopped; the modem is back in normal mode");
    }
    const std::vector<SimTranscriptEntry> records = HistoryRecords(station.payloadRoot);
    ASSERT_EQ(records.size(), 2u);
    for (const SimTranscriptEntry& record : records) EXPECT_EQ(Member(record, "verb"), "station");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStationStop,
                         ::testing::Values(StopCase{"CtrlCTwice", SIGINT, 130, true}, StopCase{"Term", SIGTERM, 143, false},
                                           StopCase{"HangUp", SIGHUP, 129, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick::testing
