// fennwick-cli end to end against the simulated modem, natively and under Wine: a passed update,
// the failure classes with their exit codes, --json read back, probe, and the command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

TEST(CliUpdate, PassedUpdateLeavesEveryPayloadOnTheModemAndPrintsTheVersion) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Status: Downloading modem......"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[Congratulation] Update erfolgreich !Es dauerte "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("with software version ") + kVersion), std::string::npos) << run.out;
    ExpectModemHoldsCarriedSet(modem);
    // The payload folder the program wrote is gone again.
    EXPECT_FALSE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

TEST(CliUpdate, JsonLinesParseBackWithRisingProgressEndingAt98AndTheResultLast) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run =
        RunProgram(kCliProgram, {"update", "--yes", "--json"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<SimTranscriptEntry> lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    std::vector<int> progress;
    std::vector<std::string> statuses;
    size_t logLines = 0;
    for (const SimTranscriptEntry& line : lines) {
        const std::string type = Member(line, "type");
        ASSERT_FALSE(type.empty()) << "a line without a type";
        if (type == "progress") progress.push_back(std::stoi(Member(line, "value")));
        if (type == "status") statuses.push_back(Member(line, "text"));
        if (type == "log") ++logLines;
    }
    ASSERT_GE(progress.size(), 10u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "progress went back";
    EXPECT_EQ(progress.front(), 1);
    EXPECT_EQ(progress.back(), 98);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Downloading productConfig......"), statuses.end());
    EXPECT_GT(logLines, 0u);
    const SimTranscriptEntry& last = lines.back();
    EXPECT_EQ(Member(last, "type"), "result");
    EXPECT_EQ(Member(last, "exit_code"), "0");
    EXPECT_EQ(Member(last, "outcome"), "passed");
    EXPECT_EQ(Member(last, "software_version"), kVersion);
    ExpectModemHoldsCarriedSet(modem);
    modem.Stop();
}

struct FailureCase {
    const char* name;
    std::vector<std::string> simOptions;
    int exitCode;
    const char* outcome;    // of the --json result line
    bool loadSent;          // whether the modem saw AT%LOAD
    size_t programmed;      // archives the modem programmed
    const char* attention;  // text of an Attention box ("" for none)
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CliFailure : public ::testing::TestWithParam<FailureCase> {};

// A failed run with --json: every line parses, an error line comes before the result, the result
// carries the exit code and outcome, the modem's transcript shows how far the run got, and the
// payload folder is gone.
TEST_P(CliFailure, EndsWithItsExitCodeAndJsonResult) {
    const FailureCase& c = GetParam();
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> options = kQuickSim;
    options.insert(options.end(), c.simOptions.begin(), c.simOptions.end());
    ASSERT_TRUE(modem.Start(options, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run =
        RunProgram(kCliProgram, {"update", "--yes", "--json"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::vector<SimTranscriptEntry> lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.err;
    const SimTranscriptEntry& last = lines.back();
    EXPECT_EQ(Member(last, "type"), "result");
    EXPECT_EQ(Member(last, "exit_code"), std::to_string(c.exitCode));
    EXPECT_EQ(Member(last, "outcome"), c.outcome);
    EXPECT_FALSE(Member(last, "message").empty());
    size_t errors = 0;
    std::vector<std::string> attention;
    for (const SimTranscriptEntry& line : lines) {
        errors += Member(line, "type") == "error" && !Member(line, "text").empty();
        if (Member(line, "type") == "message" && Member(line, "kind") == "Attention")
            attention.push_back(Member(line, "text"));
    }
    EXPECT_GE(errors, 1u) << run.out;
    if (*c.attention) {
        EXPECT_EQ(attention, std::vector<std::string>{c.attention}) << run.out;
    } else {
        EXPECT_TRUE(attention.empty()) << run.out;
    }
    const auto commands = modem.Commands();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "AT%LOAD") != commands.end(), c.loadSent);
    EXPECT_EQ(modem.StoredArchiveIds().size(), c.programmed);
    EXPECT_FALSE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

constexpr const char* kRefusedBox =
    "Die SW Version auf Ihrem Ger\xc3\xa4t darf nicht erneuert werden , update nicht m\xc3\xb6glich.";

INSTANTIATE_TEST_SUITE_P(
    Classes, CliFailure,
    ::testing::Values(
        FailureCase{"CommandRefused", {"--error", "AT%PROG=*"}, 6, "failed", true, 0, ""},
        FailureCase{"TransferFailed", {"--reject-block", "2:50"}, 7, "failed", true, 0, ""},
        FailureCase{"PortDidNotComeBack", {"--no-return"}, 8, "failed", false, 0, ""},
        FailureCase{"VersionOfAnotherFamily", {"--version", "PLV_AT_BX999CAT9_V2.0.0"}, 9, "version-refused", false, 0,
                    kRefusedBox},
        FailureCase{"VersionInLowerCase", {"--version", "plv_at_bx470cat14_lower"}, 9, "version-refused", false, 0,
                    kRefusedBox}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The update passes, but after the last mode switch the modem does not come back: exit 8, with
// every archive programmed. (Four switches re-enumerate in a passed run; the fourth stays away.)
TEST(CliUpdate, AModemThatDoesNotComeBackAfterAPassedUpdateEndsWithEight) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> options = kQuickSim;
    options.insert(options.end(), {"--return-times", "3"});
    ASSERT_TRUE(modem.Start(options, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run =
        RunProgram(kCliProgram, {"update", "--yes", "--json"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 8) << run.out << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Member(lines.back(), "type"), "result");
    EXPECT_EQ(Member(lines.back(), "outcome"), "not-back");
    ExpectModemHoldsCarriedSet(modem);
    const auto gone = modem.Events("gone");
    ASSERT_EQ(gone.size(), 4u);
    EXPECT_EQ(Member(gone.back(), "returns"), "false");
    EXPECT_EQ(modem.Events("reenumerate").size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

// Declining the start question: exit 1, nothing but the identity queries reached the modem, and
// no payload folder was written.
TEST(CliUpdate, DecliningTheStartQuestionSendsNothing) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run = RunProgram(kCliProgram, {"update"}, RunEnvironment(payloadRoot), "n\n", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::vector<std::string> identity = {"AT", "ATI", "AT+BIVN", "AT+GMR", "AT+GSN"};
    const auto commands = modem.Commands();
    ASSERT_FALSE(commands.empty());  // the modem was asked who it is before the question
    for (const std::string& command : commands)
        EXPECT_NE(std::find(identity.begin(), identity.end(), command), identity.end()) << command;
    EXPECT_TRUE(modem.Frames().empty());
    EXPECT_TRUE(modem.StoredArchiveIds().empty());
    EXPECT_FALSE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

TEST(CliUpdate, NoModemEndsAfterTheTimeoutWithItsCode) {
    ScratchFolder payloadRoot, empty;
    Environment environment = RunEnvironment(payloadRoot);
    environment.push_back({"FENNWICK_PORTS_DIR", empty.Path() + "/ports"});
    environment.push_back({"FENNWICK_REGISTRY", empty.Path() + "/none.reg"});
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--timeout", "3"}, environment, "", 120000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("no modem answered within 3 s"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));
}

TEST(CliProbe, PrintsPortVersionFirmwareAndImei) {
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    ScratchFolder payloadRoot;
    const ProgramResult run = RunProgram(kCliProgram, {"probe"}, RunEnvironment(payloadRoot), "", 60000);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Port:             COM7"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("Software version: ") + kVersion), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Firmware:         BD_PLVBX470A1V1.0.0B01"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("IMEI:             356938035643809"), std::string::npos) << run.out;

    const ProgramResult json = RunProgram(kCliProgram, {"probe", "--json", "--port", "COM7"}, RunEnvironment(payloadRoot), "", 60000);
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    const auto lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;
    EXPECT_EQ(Member(lines[0], "type"), "identity");
    EXPECT_EQ(Member(lines[0], "imei"), "356938035643809");
    EXPECT_EQ(Member(lines[1], "type"), "result");
    modem.Stop();

    // The modem has gone: a port that names nothing.
    const ProgramResult gone = RunProgram(kCliProgram, {"probe", "--port", "COM7"}, RunEnvironment(payloadRoot), "", 60000);
    EXPECT_EQ(gone.exitCode, 4) << gone.out << gone.err;
    EXPECT_NE(gone.err.find("COM7"), std::string::npos) << gone.err;
}

TEST(CliCommandLine, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* text;
    };
    const Case cases[] = {
        {{"update", "--bogus"}, 2, "unknown option"},
        {{"frobnicate"}, 2, "unknown verb"},
        {{"update", "--port", "LPT1"}, 2, "--port"},
        {{"update", "--timeout", "-1"}, 2, "--timeout"},
        {{"inspect"}, 2, "at least one file"},
        {{"update", "--help"}, 0, "--firmware DIR"},
        {{"--help"}, 0, "Exit codes:"},
    };
    ScratchFolder payloadRoot;
    for (const Case& c : cases) {
        const ProgramResult run = RunProgram(kCliProgram, c.arguments, RunEnvironment(payloadRoot), "", 30000);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0];
        EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << run.out << run.err;
    }
}

}  // namespace
}  // namespace fennwick::testing
