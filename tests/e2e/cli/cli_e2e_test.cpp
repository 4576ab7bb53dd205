// fennwick-cli end to end against the simulated modem, natively and under Wine: a passed update,
// the failure classes with their exit codes, --json read back, probe, and the command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

// The search moves on by one character, so overlapping matches count: "aa" is in "aaa" twice.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(CliUpdate, PassedUpdateLeavesEveryPayloadOnTheModemAndPrintsTheVersion) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    // --yes takes the place of the answer to the start question, so the run needs no input.
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The archives are counted in the order they are sent: modem.wrapped is the fifth of seven,
    // productConfig.bin the last.
    EXPECT_NE(run.out.find("Status: sending modem.wrapped 5/7"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Result: update passed in "), std::string::npos) << run.out;
    // Piped, the run is told once per phase and per tenth of the way; its result once.
    EXPECT_LE(Count(run.out, "Progress: "), 11u) << run.out;
    // The result must not be repeated, for example once as a status and once as the result line.
    EXPECT_EQ(Count(run.out, "update passed"), 1u) << run.out;
    // Without its first letter the text matches "Looking" and "looking" alike, so both spellings
    // together may come only once.
    EXPECT_EQ(Count(run.out, "ooking for the modem"), 1u) << run.out;
    EXPECT_NE(run.out.find("Status: switching the modem before productConfig.bin 7/7"), std::string::npos) << run.out;
    // The engine's trace stays in the log file: a passed run shows no error line.
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    // Both streams are searched, so an error line cannot slip through on the other one.
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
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
    // Stops here on a failure, since the checks below describe the lines of a passed run only.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<SimTranscriptEntry> lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    std::vector<int> progress;
    std::vector<std::string> statuses;
    size_t logLines = 0;
    // Sorts the lines by type and keeps their order within each type, which the progress checks
    // below depend on.
    for (const SimTranscriptEntry& line : lines) {
        const std::string type = Member(line, "type");
        ASSERT_FALSE(type.empty()) << "a line without a type";
        // Member gives each value as text, so numbers are converted before they are compared: as
        // text "10" would sort before "9".
        if (type == "progress") progress.push_back(std::stoi(Member(line, "value")));
        if (type == "status") statuses.push_back(Member(line, "text"));
        if (type == "log") ++logLines;
    }
    // The checks for order and repeats would pass on an empty list, so a minimum number of values
    // is asked for first.
    ASSERT_GE(progress.size(), 10u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "progress went back";
    // is_sorted lets equal neighbours pass and this check does not, so together they ask for
    // strictly rising values: 1, 2, 2, 98 passes the first and fails here.
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()) << "a progress value twice";
    EXPECT_EQ(progress.front(), 1);
    // Progress stops at 98 even in a passed run: a reader of the JSON lines has to take the end
    // from the result line, not from a value of 100.
    EXPECT_EQ(progress.back(), 98);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Downloading productConfig......"), statuses.end());
    EXPECT_GT(logLines, 0u);
    const SimTranscriptEntry& last = lines.back();
    // The result has to be the very last line, so a reader may stop at it.
    EXPECT_EQ(Member(last, "type"), "result");
    EXPECT_EQ(Member(last, "exit_code"), "0");
    EXPECT_EQ(Member(last, "outcome"), "passed");
    EXPECT_EQ(Member(last, "software_version"), kVersion);
    ExpectModemHoldsCarriedSet(modem);
    modem.Stop();
}

// One row of the failure table: the options that make the simulated modem fail in one way, and
// everything the run must then show on its output and on the modem.
struct FailureCase {
    const char* name;
    std::vector<std::string> simOptions;
    int exitCode;
    const char* outcome;    // of the --json result line
    bool loadSent;          // whether the modem saw AT%LOAD
    size_t programmed;      // archives the modem programmed
    const char* attention;  // text of an Attention box ("" for none)
};

// GoogleTest finds this by its name and argument type and prints the row's name in messages.
// Without it the row would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Carries only the parameter type: the modem and the folders are made in the test body, so no
// state passes from one row to the next.
class CliFailure : public ::testing::TestWithParam<FailureCase> {};

// A failed run with --json: every line parses, an error line comes before the result, the result
// carries the exit code and outcome, the modem's transcript shows how far the run got, and the
// payload folder is gone.
TEST_P(CliFailure, EndsWithItsExitCodeAndJsonResult) {
    const FailureCase& c = GetParam();
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    // A copy, since kQuickSim is shared with the other tests. The row's options come after the
    // common ones.
    std::vector<std::string> options = kQuickSim;
    options.insert(options.end(), c.simOptions.begin(), c.simOptions.end());
    ASSERT_TRUE(modem.Start(options, 7)) << modem.LastError();
    modem.ExportEnvironment();
    std::vector<std::string> arguments = {"update", "--yes", "--json"};
    arguments.insert(arguments.end(), kShortComeBack.begin(), kShortComeBack.end());
    const ProgramResult run = RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", kRunLimitMs);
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
        // The condition adds 1 or 0, so an error line with an empty text does not count as an
        // error told.
        errors += Member(line, "type") == "error" && !Member(line, "text").empty();
        if (Member(line, "type") == "message" && Member(line, "kind") == "Attention")
            attention.push_back(Member(line, "text"));
    }
    EXPECT_GE(errors, 1u) << run.out;
    // An empty text in the row means that no Attention box may appear at all, not that its text is
    // left unchecked.
    if (*c.attention) {
        // Comparing the whole list asks for exactly one box with exactly this text: a second box
        // fails as well.
        EXPECT_EQ(attention, std::vector<std::string>{c.attention}) << run.out;
    } else {
        EXPECT_TRUE(attention.empty()) << run.out;
    }
    const auto commands = modem.Commands();
    // Checked in both directions: a row with false fails if AT%LOAD was sent. That is so for the
    // modem that stays away and for the refused versions, where the run must end before any
    // transfer.
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "AT%LOAD") != commands.end(), c.loadSent);
    // Zero in every row of the table: whatever the failure, no archive may count as programmed.
    EXPECT_EQ(modem.StoredArchiveIds().size(), c.programmed);
    // The payload folder has to go on the failure paths too, not only after a passed update.
    EXPECT_FALSE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

// Compared as a whole, so the space before the comma belongs to the text. The umlauts are UTF-8
// bytes (C3 A4 and C3 B6). A hex escape runs on over any hex digit behind it: "t" and "g" are
// none, but a letter from a to f there would need the literal split.
constexpr const char* kRefusedBox =
    "Die SW Version auf Ihrem Ger\xc3\xa4t darf nicht erneuert werden , update nicht m\xc3\xb6glich.";

// Exit code 6 stands for a refused command, 7 for a failed transfer, 8 for a port that stays away
// and 9 for a refused version. The outcome is "failed" for the first three and "version-refused"
// for the last. The row's name becomes the end of the test's name, as in
// Classes/CliFailure.EndsWithItsExitCodeAndJsonResult/LoadRefused, so it must be unique and may
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Classes, CliFailure,
    ::testing::Values(
        FailureCase{"CommandRefused", {"--error", "AT%PROG=*"}, 6, "failed", true, 0, ""},
        // The engine gives a refused AT%LOAD the transfer's result; it is a refused command all the same.
        FailureCase{"LoadRefused", {"--refuse-load"}, 6, "failed", true, 0, ""},
        FailureCase{"TransferFailed", {"--reject-block", "2:50"}, 7, "failed", true, 0, ""},
        FailureCase{"PortDidNotComeBack", {"--no-return"}, 8, "failed", false, 0, ""},
        FailureCase{"VersionOfAnotherFamily", {"--software-version", "PLV_AT_BX999CAT9_V2.0.0"}, 9, "version-refused", false, 0,
                    kRefusedBox},
        FailureCase{"VersionInLowerCase", {"--software-version", "plv_at_bx470cat14_lower"}, 9, "version-refused", false, 0,
                    kRefusedBox}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The update passes, but after the last mode switch the modem does not come back: exit 8, with
// every archive programmed. (Four switches re-enumerate in a passed run; the fourth stays away.)
TEST(CliUpdate, AModemThatDoesNotComeBackAfterAPassedUpdateEndsWithEight) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> options = kQuickSim;
    // Three returns are allowed, so of the four switches the first three come back and the fourth
    // does not.
    options.insert(options.end(), {"--return-times", "3"});
    ASSERT_TRUE(modem.Start(options, 7)) << modem.LastError();
    modem.ExportEnvironment();
    std::vector<std::string> arguments = {"update", "--yes", "--json"};
    arguments.insert(arguments.end(), kShortComeBack.begin(), kShortComeBack.end());
    const ProgramResult run = RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 8) << run.out << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Member(lines.back(), "type"), "result");
    // The exit code is 8 as in the PortDidNotComeBack row, but there the outcome is "failed"
    // because nothing had been programmed. The outcome tells the two apart.
    EXPECT_EQ(Member(lines.back(), "outcome"), "not-back");
    // The 10 s here must match the come-back wait this run uses.
    EXPECT_NE(Member(lines.back(), "message").find("did not come back within 10 s"), std::string::npos)
        << Member(lines.back(), "message");
    // Although the exit code is not 0, the modem must hold the complete set.
    ExpectModemHoldsCarriedSet(modem);
    const auto gone = modem.Events("gone");
    // Four departures against three returns below. This check must stop the test when it fails,
    // since back() on an empty list is undefined.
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
    // Without --yes the program asks, and reads the "n" from its standard input.
    const ProgramResult run = RunProgram(kCliProgram, {"update"}, RunEnvironment(payloadRoot), "n\n", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    // A list of what is allowed, not of what must come: a query may be repeated or left out, but
    // any other command fails the test.
    const std::vector<std::string> identity = {"AT", "ATI", "AT+BIVN", "AT+GMR", "AT+GSN"};
    const auto commands = modem.Commands();
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(commands.empty());  // the modem was asked who it is before the question
    for (const std::string& command : commands)
        EXPECT_NE(std::find(identity.begin(), identity.end(), command), identity.end()) << command;
    // No frame and no stored archive: the transfer was not even begun.
    EXPECT_TRUE(modem.Frames().empty());
    EXPECT_TRUE(modem.StoredArchiveIds().empty());
    EXPECT_FALSE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

TEST(CliUpdate, NoModemEndsAfterTheTimeoutWithItsCode) {
    ScratchFolder payloadRoot, empty;
    Environment environment = RunEnvironment(payloadRoot);
    // Both variables name things that do not exist inside an empty folder, so no simulated modem's
    // announcement can be found there.
    environment.push_back({"FENNWICK_PORTS_DIR", empty.Path() + "/ports"});
    environment.push_back({"FENNWICK_REGISTRY", empty.Path() + "/none.reg"});
    // The run's own limit is 3 s and the test's is 120 s, so timedOut means that the program
    // ignored its --timeout.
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
    // The spaces are part of the compared text: each label is padded to 18 columns, so the values
    // stand below each other.
    EXPECT_NE(run.out.find("Port:             COM7"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("Software version: ") + kVersion), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Firmware:         BD_PLVBX470A1V1.0.0B01"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("IMEI:             356938035643809"), std::string::npos) << run.out;

    // Here the port is named outright, where the run before had to find it.
    const ProgramResult json = RunProgram(kCliProgram, {"probe", "--json", "--port", "COM7"}, RunEnvironment(payloadRoot), "", 60000);
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    const auto lines = JsonLines(json.out);
    // Exactly two lines, the identity and then the result: a status or log line in between would
    // fail.
    ASSERT_EQ(lines.size(), 2u) << json.out;
    EXPECT_EQ(Member(lines[0], "type"), "identity");
    EXPECT_EQ(Member(lines[0], "imei"), "356938035643809");
    EXPECT_EQ(Member(lines[1], "type"), "result");
    // Stopped here and not at the end, because the next run needs COM7 to be gone.
    modem.Stop();

    // The modem has gone: a port that names nothing.
    const ProgramResult gone = RunProgram(kCliProgram, {"probe", "--port", "COM7"}, RunEnvironment(payloadRoot), "", 60000);
    // A named port that does not exist gives 4, unlike the 3 of a search that ends without finding
    // a modem.
    EXPECT_EQ(gone.exitCode, 4) << gone.out << gone.err;
    EXPECT_NE(gone.err.find("COM7"), std::string::npos) << gone.err;
}

TEST(CliCommandLine, UsageErrorsGoToStandardErrorWithExit2AndHelpToStandardOutputWith0) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string text;  // on standard output for exit code 0, else on standard error
    };
    // Each row looks for one text, so a command whose output has two parts to check stands here
    // twice, such as the empty command line and "inspect". A text that begins with a line break
    // also checks that the usage starts on a line of its own after the message.
    const Case cases[] = {
        {{}, 2, "Usage: fennwick-cli VERB"},
        {{}, 2, "fennwick-cli: no verb given\n"},
        {{"update", "--bogus"}, 2, "unknown option"},
        {{"frobnicate"}, 2, "unknown verb"},
        {{"help", "frobnicate"}, 2, "unknown verb"},
        {{"--version", "update"}, 2, "--version"},
        {{"version", "--json"}, 0, "{\"schema\":1,\"type\":\"version\",\"program\":\"fennwick-cli\",\"version\":\"" FENNWICK_PROJECT_VERSION "\""},
        {{"-V"}, 0, "fennwick-cli " FENNWICK_PROJECT_VERSION "\n"},
        {{"update", "-y", "--bogus"}, 2, "\nUsage: fennwick-cli update [--port PORT | --imei N | --usb-path P]"},
        {{"update", "--jsno"}, 2, "fennwick-cli: unknown option \"--jsno\" for this verb; did you mean \"--json\"?\nUsage: fennwick-cli update "},
        {{"prbe"}, 2, "fennwick-cli: unknown verb \"prbe\"; did you mean \"probe\"?\nUsage: fennwick-cli VERB"},
        {{"inspect"}, 2, "\nUsage: fennwick-cli inspect [--sha256] [--json] FILE...\nTry \"fennwick-cli inspect --help\" for more.\n"},
        // A file where the firmware's folder belongs: one line, nothing else.
        {{"update", "--firmware", kCliProgram}, 2, "--firmware \"" + std::string(kCliProgram) + "\" is a file: it needs the folder that holds the seven firmware files\n"},
        {{"update", "--port", "LPT1"}, 2, "--port"},
        {{"update", "--timeout", "-1"}, 2, "--timeout"},
        {{"inspect"}, 2, "at least one file"},
        {{"ports", "--usb", "4B5E"}, 2, "--usb needs VID:PID"},
        {{"ports", "--help"}, 0, "--usb VID:PID"},
        {{"update", "--help"}, 0, "--firmware DIR"},
        {{"help", "probe"}, 0, "Usage: fennwick-cli probe"},
        {{"version", "--help"}, 0, "Usage: fennwick-cli version"},
        {{"--help"}, 0, "Exit codes:"},
        {{"help"}, 0, "Exit codes:"},
    };
    ScratchFolder payloadRoot;
    for (const Case& c : cases) {
        const ProgramResult run = RunProgram(kCliProgram, c.arguments, RunEnvironment(payloadRoot), "", 30000);
        // An empty command line has no first argument to show, and reading one would be undefined.
        const std::string shown = c.arguments.empty() ? "(nothing)" : c.arguments[0];
        EXPECT_EQ(run.exitCode, c.exitCode) << shown;
        // The exit code decides which stream must hold the text: standard output for 0, standard
        // error otherwise.
        const std::string& wanted = c.exitCode == 0 ? run.out : run.err;
        const std::string& other = c.exitCode == 0 ? run.err : run.out;
        EXPECT_NE(wanted.find(c.text), std::string::npos) << shown << ": " << run.out << run.err;
        // The other stream must be empty, so help can be piped without stray lines and a usage
        // error leaves nothing in a pipe.
        EXPECT_EQ(other, "") << shown;
    }
}

// --firmware that names a file or nothing: one line that says a folder is needed, and nothing else
// happens (no modem is looked for, no other line is printed).
TEST(CliCommandLine, AFirmwareThatIsNoFolderIsOneLine) {
    ScratchFolder payloadRoot;
    // A name inside the scratch folder that is not created, so it names nothing. The program's own
    // file serves as the other case, since it must exist to be run.
    const std::string nothing = payloadRoot.Path() + "/no-such-set";
    const struct {
        std::string path;
        std::string what;
    } cases[] = {{kCliProgram, "is a file"}, {nothing, "names nothing"}};
    for (const auto& c : cases) {
        // With --json too the error stays a plain line on standard error, and standard output gets
        // no JSON result.
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
            // Should the folder check not stop the run, the search for a modem is kept to 1 s.
            std::vector<std::string> arguments = {"update", "--firmware", c.path, "--timeout", "1"};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const ProgramResult run = RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", 30000);
            EXPECT_EQ(run.exitCode, 2) << c.path;
            // Compared as a whole, so a usage text or a second line behind the message fails.
            EXPECT_EQ(run.err, "fennwick-cli: --firmware \"" + c.path + "\" " + c.what +
                                   ": it needs the folder that holds the seven firmware files\n");
            EXPECT_EQ(run.out, "");
        }
    }
}

// With a German locale the help and the usage errors are German.
TEST(CliCommandLine, AGermanLocaleGetsGermanHelpAndUsageErrors) {
    ScratchFolder payloadRoot;
    Environment german = RunEnvironment(payloadRoot);
    // Changes the LANG entry that RunEnvironment already holds. If it held none, nothing would be
    // set and the German texts below would not come.
    for (auto& [name, value] : german)
        if (name == "LANG") value = "de_DE.UTF-8";
    const ProgramResult overview = RunProgram(kCliProgram, {"--help"}, german, "", 30000);
    EXPECT_EQ(overview.exitCode, 0);
    // rfind with position 0 looks only at the start, so this asks for output that begins with the
    // text, not one that merely contains it.
    EXPECT_EQ(overview.out.rfind("Aufruf: fennwick-cli VERB [Optionen]\n", 0), 0u) << overview.out;
    EXPECT_NE(overview.out.find("\nVerben:\n"), std::string::npos) << overview.out;
    EXPECT_NE(overview.out.find("\nExit-Codes:\n"), std::string::npos) << overview.out;
    const ProgramResult update = RunProgram(kCliProgram, {"update", "--help"}, german, "", 30000);
    EXPECT_NE(update.out.find("  -y, --yes       starten, sobald das Modem bereit ist"), std::string::npos) << update.out;
    const ProgramResult refused = RunProgram(kCliProgram, {"update", "--jsno"}, german, "", 30000);
    EXPECT_EQ(refused.exitCode, 2);
    // Both lines in one text: the usage must follow the message directly, at the very start of
    // standard error.
    EXPECT_EQ(refused.err.rfind("fennwick-cli: unbekannte Option \"--jsno\" f\xc3\xbcr dieses Verb; meinten Sie \"--json\"?\n"
                                "Aufruf: fennwick-cli update ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find("Mehr mit \"fennwick-cli update --help\".\n"), std::string::npos) << refused.err;

    // inspect: the verdict and the header's lines.
    const std::string archive = std::string(FENNWICK_SMALL_SET_DIR) + "/modem.wrapped";
    // One readable archive and one path that names nothing, so a single run shows both verdicts.
    const ProgramResult inspect = RunProgram(kCliProgram, {"inspect", archive, payloadRoot.Path() + "/none"}, german, "", 30000);
    // One unreadable file is enough for exit code 10, though the other is valid, and the valid one
    // must still be reported in full.
    EXPECT_EQ(inspect.exitCode, 10);
    EXPECT_NE(inspect.out.find(archive + ": g\xc3\xbcltig\n"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("\n  Kopf-XOR         null\n  komprimiert      ja\n"), std::string::npos) << inspect.out;
    // The verdict on the missing file goes to standard error, the one on the valid archive to
    // standard output.
    EXPECT_NE(inspect.err.find("/none: nicht lesbar (fehlt oder ist nicht lesbar)\n"), std::string::npos) << inspect.err;
}

TEST(CliCommandLine, ExitCodesAreListedOnceInTheOverviewOnly) {
    ScratchFolder payloadRoot;
    const ProgramResult overview = RunProgram(kCliProgram, {"--help"}, RunEnvironment(payloadRoot), "", 30000);
    const size_t first = overview.out.find("Exit codes:");
    // Must stop the test when it fails: npos + 1 wraps to 0, and the next search would start over
    // from the beginning.
    ASSERT_NE(first, std::string::npos) << overview.out;
    EXPECT_EQ(overview.out.find("Exit codes:", first + 1), std::string::npos);
    EXPECT_NE(overview.out.find("\n  130  interrupted"), std::string::npos) << overview.out;
    // Each verb's help is searched for "Exit code" without the plural, which finds "Exit codes:"
    // as well as a mention of a single code.
    for (const char* verb : {"update", "probe", "inspect", "ports", "version"}) {
        const ProgramResult run = RunProgram(kCliProgram, {verb, "--help"}, RunEnvironment(payloadRoot), "", 30000);
        EXPECT_EQ(run.exitCode, 0) << verb;
        EXPECT_EQ(run.out.find("Exit code"), std::string::npos) << verb << ":\n" << run.out;
    }
}

// --version and the verb version print the same three lines: the program's version, the carried
// set (its fingerprint: 12 hex digits) and the build (compiler and build type).
TEST(CliVersion, NamesTheProgramTheCarriedSetAndTheBuild) {
    ScratchFolder payloadRoot;
    const ProgramResult option = RunProgram(kCliProgram, {"--version"}, RunEnvironment(payloadRoot), "", 30000);
    const ProgramResult verb = RunProgram(kCliProgram, {"version"}, RunEnvironment(payloadRoot), "", 30000);
    EXPECT_EQ(option.exitCode, 0);
    EXPECT_EQ(option.err, "");
    EXPECT_EQ(verb.exitCode, 0);
    // Compared with each other byte for byte, so the checks below need to look at only one of the
    // two outputs.
    EXPECT_EQ(verb.out, option.out);
    std::vector<std::string> lines;
    // Cuts the output at its line breaks. A break at the very end adds no empty line: "a\nb\n"
    // gives two. Without a last break, end is npos and substr takes whatever is left.
    for (size_t start = 0; start < option.out.size();) {
        const size_t end = option.out.find('\n', start);
        lines.push_back(option.out.substr(start, end - start));
        start = end == std::string::npos ? option.out.size() : end + 1;
    }
    // Must hold before lines[0] to lines[2] are read below.
    ASSERT_EQ(lines.size(), 3u) << option.out;
    EXPECT_EQ(lines[0], std::string("fennwick-cli ") + FENNWICK_PROJECT_VERSION);
    EXPECT_EQ(lines[1].rfind("firmware set: generated small test set, sha256 ", 0), 0u) << lines[1];
    const std::string fingerprint = CarriedSetFingerprint(lines[1]);
    // Length and digits are checked apart: 12 characters here, and below none other than
    // lower-case hex digits.
    EXPECT_EQ(fingerprint.size(), 12u) << lines[1];
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(", 7 files, "), std::string::npos) << lines[1];
    // The compiler's name is joined to the text around it as neighbouring literals, so the macro
    // must be defined as a quoted string.
    EXPECT_EQ(lines[2].rfind("build: " FENNWICK_CXX_COMPILER_ID " ", 0), 0u) << lines[2];
    // The build type is only looked for somewhere in the line, since the text between it and the
    // compiler's name is not fixed here.
    EXPECT_NE(lines[2].find(FENNWICK_BUILD_TYPE), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace fennwick::testing
