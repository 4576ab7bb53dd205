// fennwick-cli history as a program: the user's own history and another station's file, newest
// first, the filters, JSON and CSV, what is skipped, and a missing history.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

// Runs the real command-line program against a history file that the tests write themselves, and
// checks its exit code, output and error text. Record builds one history entry as JSON text; the
// first test joins such entries with damaged lines, stores them under the scratch root's state
// folder and reads them back as table, JSON, CSV and German table. The file must be in place
// before the first run, and the CSV run works on a copy of it. The second test starts from an
// empty root and covers a missing history, a folder given as the file, and conflicting options.
std::string Record(const char* start, const char* imei, int exitCode, const std::string& port) {
    nlohmann::ordered_json r;
    r["schema"] = 1;
    r["start"] = start;
    r["end"] = start;
    r["host"] = "station-7";
    r["verb"] = "station";
    r["port"] = port;
    r["place"] = "";
    r["imei"] = imei;
    r["version_before"] = "PLV_AT_BX470CAT14_V1.0.6";
    r["version_after"] = exitCode == 0 ? "PLV_AT_BX470CAT14_V1.0.7" : "";
    r["firmware_set"] = "1a2b3c4d5e6f";
    r["result"] = exitCode == 0 ? "passed" : "failed";
    r["exit_code"] = exitCode;
    r["failed_step"] = exitCode == 0 ? "" : "sending modem.wrapped 5/7";
    r["rejected_blocks"] = 0;
    r["duration_ms"] = 61000;
    r["log"] = "";
    return r.dump();
}

TEST(CliHistory, ShowsFiltersAndExportsTheHistoryAndSkipsWhatIsNoRecord) {
    ScratchFolder root;
    const Environment environment = RunEnvironment(root);
    const std::string folder = root.Path() + "/state/fennwick";
    fs::create_directories(folder);
    const std::string text = Record("2027-01-01T10:00:00Z", "111", 0, "COM7") + "\n" + "garbage\n" +
                             Record("2027-01-02T10:00:00Z", "222", 7, "COM8\x1b[2J") + "\n" +
                             Record("2027-01-03T10:00:00Z", "333", 0, "COM9").substr(0, 40);  // torn
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the program starts.
    std::ofstream(folder + "/history.jsonl", std::ios::binary) << text;

    const ProgramResult table = RunProgram(kCliProgram, {"history"}, environment, "", 30000);
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.out.rfind("START (UTC)", 0), 0u) << table.out;
    const size_t newer = table.out.find("2027-01-02T10:00:00Z"), older = table.out.find("2027-01-01T10:00:00Z");
    // Both finds must succeed before the order is compared: npos is the largest size_t, so a
    // missing older record would otherwise pass the less-than check.
    ASSERT_NE(newer, std::string::npos) << table.out;
    ASSERT_NE(older, std::string::npos) << table.out;
    EXPECT_LT(newer, older) << "not newest first:\n" << table.out;
    EXPECT_EQ(table.out.find("333"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("COM8\\x1b[2J"), std::string::npos) << table.out;
    EXPECT_NE(table.err.find("line 2 skipped: not JSON"), std::string::npos) << table.err;
    EXPECT_NE(table.err.find("line 4 skipped: the last line has no line end"), std::string::npos) << table.err;

    // Exit code 7 makes 222 the one whole record with a failed result, so exactly one JSON line is
    // left.
    const ProgramResult json = RunProgram(kCliProgram, {"history", "--failed", "--json"}, environment, "", 30000);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const std::vector<SimTranscriptEntry> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 1u) << json.out;
    EXPECT_EQ(Member(lines[0], "schema"), "1");
    EXPECT_EQ(Member(lines[0], "imei"), "222");
    EXPECT_EQ(Member(lines[0], "port"), "COM8\x1b[2J");  // exact in JSON, escaped on the line
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);

    // Another station's history, read only (the CSV's CR LF line ends are taken out by RunProgram).
    const std::string other = root.Path() + "/other.jsonl";
    fs::copy_file(folder + "/history.jsonl", other);
    // Taken after the copy and before the run. Time and bytes are both compared later, since
    // rewriting the same content would show only in the time.
    const auto before = fs::last_write_time(other);
    const ProgramResult csv =
        RunProgram(kCliProgram, {"history", "--csv", "--imei", "111", "--file", other}, environment, "", 30000);
    EXPECT_EQ(csv.exitCode, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("start,end,host,verb,port,", 0), 0u) << csv.out;
    // The leading line break ties the match to the start of a row, and the two commas after COM7
    // enclose the empty place.
    EXPECT_NE(csv.out.find("\n2027-01-01T10:00:00Z,2027-01-01T10:00:00Z,station-7,station,COM7,,111,"), std::string::npos)
        << csv.out;
    EXPECT_EQ(csv.out.find("222"), std::string::npos) << csv.out;
    EXPECT_EQ(fs::last_write_time(other), before);
    std::ifstream again(other, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), text);

    Environment german = environment;
    german.emplace_back("LC_ALL", "de_DE.UTF-8");
    // The limit is the day of the 222 record, so the record of the day before must drop out.
    const ProgramResult deutsch = RunProgram(kCliProgram, {"history", "--since", "2027-01-02"}, german, "", 30000);
    EXPECT_EQ(deutsch.exitCode, 0) << deutsch.err;
    EXPECT_EQ(deutsch.out.rfind("BEGINN (UTC)", 0), 0u) << deutsch.out;
    EXPECT_EQ(deutsch.out.find("2027-01-01T10:00:00Z"), std::string::npos) << deutsch.out;
}

TEST(CliHistory, AMissingHistoryIsEmptyAndBadOptionsAreUsageErrors) {
    ScratchFolder root;
    const ProgramResult missing = RunProgram(kCliProgram, {"history"}, RunEnvironment(root), "", 30000);
    EXPECT_EQ(missing.exitCode, 0) << missing.err;
    EXPECT_NE(missing.out.find("no history yet: " + root.Path() + "/state/fennwick/history.jsonl does not exist"),
              std::string::npos)
        << missing.out;
    // Checked before any other run, while the root has seen only the plain history command.
    EXPECT_FALSE(fs::exists(root.Path() + "/state")) << "reading made the state folder";
    const ProgramResult folder = RunProgram(kCliProgram, {"history", "--file", root.Path()}, RunEnvironment(root), "", 30000);
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_NE(folder.err.find("it is a folder"), std::string::npos) << folder.err;
    const ProgramResult usage = RunProgram(kCliProgram, {"history", "--json", "--csv"}, RunEnvironment(root), "", 30000);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("--json and --csv exclude each other"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace fennwick::testing
