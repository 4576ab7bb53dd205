// The history's records and their reader: a record's round trip through its JSON line, lines that
// are not records, the filters of `history`, newest first, the table and the CSV.
#include "app/cli/history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/verbs/cli_history.h"
#include "app/cli/cli_options.h"

namespace fennwick::cli {
namespace {

// Gives every test the same filled-in record, which a test then changes in the few fields it is
// about. The CSV and table tests spell out text made from these values, so a change here must be
// carried over to their expected strings.
HistoryRecord Sample() {
    HistoryRecord r;
    r.start = "2027-01-01T23:40:05Z";
    r.end = "2027-01-01T23:44:10Z";
    r.host = "station-7";
    r.verb = "update";
    r.port = "COM7";
    r.place = "USB 1-2.3";
    r.imei = "356938035643809";
    r.versionBefore = "PLV_AT_BX470CAT14_V1.0.6";
    r.versionAfter = "PLV_AT_BX470CAT14_V1.0.7";
    r.firmwareSet = "1a2b3c4d5e6f";
    r.result = "failed";
    r.exitCode = 7;
    // The comma and the quotes are there on purpose: JSON has to escape the quotes, and CSV has to
    // quote the cell and double the quotes inside it.
    r.failedStep = "sending modem.wrapped 5/7, \"quoted\"";
    r.rejectedBlocks = 3;
    // 245123 ms is 245 whole seconds, or 4 min 5 s, which agrees with start and end above and is
    // the 4:05 that the table test looks for.
    r.durationMs = 245123;
    r.logFile = "/home/u/.local/state/fennwick/fennwick-cli-update-20270102-004005.log";
    return r;
}

// Derives result from exitCode so that the two agree: 0 gives "passed", 7 or 8 gives "failed". The
// end time stays that of Sample(), so it may lie before start; the reader is still expected to
// keep such a record.
HistoryRecord At(const char* start, const char* imei, int exitCode) {
    HistoryRecord r = Sample();
    r.start = start;
    r.imei = imei;
    r.exitCode = exitCode;
    r.result = exitCode == 0 ? "passed" : "failed";
    return r;
}

TEST(HistoryRecord, EveryFieldSurvivesItsLine) {
    HistoryRecord r = Sample();
    // The literal is split after \xbc because a hex escape takes in as many hex digits as follow,
    // and the f of "fplatz" would count as one.
    r.host = "Pr\xc3\xbc" "fplatz \xe4\xb8\xad";  // UTF-8 stays as it is
    const std::string line = HistoryLine(r);
    // rfind with position 0 can match at the start alone, so this is a "begins with" test.
    EXPECT_EQ(line.rfind("{\"schema\":1,", 0), 0u) << line;
    // The line comes without its line end; the tests that build a file's text add the "\n"
    // themselves.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    HistoryRecord back;
    ASSERT_TRUE(ParseHistoryLine(line, back)) << line;
    EXPECT_EQ(back, r);
    // Checks the member names as well, since the round trip above would still pass if the writer
    // and the parser both changed a name, while lines already on disk would no longer fit.
    for (const char* member : {"start", "end", "host", "verb", "port", "place", "imei", "version_before", "version_after",
                               "firmware_set", "result", "exit_code", "failed_step", "rejected_blocks", "duration_ms", "log"})
        EXPECT_NE(line.find(std::string("\"") + member + "\":"), std::string::npos) << member;
}

TEST(HistoryRecord, LongTextsAreCutAndControlsEscaped) {
    HistoryRecord r = Sample();
    r.logFile = std::string(5000, 'x');
    // A terminal's "set window title" sequence, from ESC to BEL, stands for control bytes that
    // come from outside.
    r.port = "COM7\x1b]0;title\x07";
    const std::string line = HistoryLine(r);
    // A written line has to stay below the limit, because the reader skips longer ones as kTooLong
    // and the record would be lost.
    EXPECT_LT(line.size(), kHistoryLineLimit);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    HistoryRecord back;
    ASSERT_TRUE(ParseHistoryLine(line, back));
    EXPECT_EQ(back.logFile.size(), kHistoryFieldBytes);
    EXPECT_EQ(back.port, r.port);  // escaped in the line, exact once read
}

struct ReaderCase {
    const char* name;
    std::string text;
    std::vector<size_t> keptLines;  // the line numbers of the records kept, in file order
    // Line number and reason of each skipped line. Numbers start at 1 and count blank lines too,
    // though a blank line appears in neither list.
    std::vector<std::pair<size_t, HistoryReader::Skipped::Why>> skipped;
};

TEST(HistoryReader, SkipsWhatIsNotARecordAndGoesOn) {
    const std::string a = HistoryLine(At("2027-01-01T10:00:00Z", "1", 0));
    const std::string b = HistoryLine(At("2027-01-01T11:00:00Z", "2", 0));
    using W = HistoryReader::Skipped;
    // The line end decides between the two kinds of broken line. Text after the last "\n" is kTorn
    // even if it parses, since its writer may not have finished; a cut line that does have its
    // "\n" is kNotJson. kNotRecord is valid JSON of the wrong shape: an array, another schema
    // number, or a start that is no time.
    const ReaderCase cases[] = {
        {"Whole", a + "\n" + b + "\n", {1, 2}, {}},
        {"TornLastLine", a + "\n" + b.substr(0, b.size() / 2), {1}, {{2, W::kTorn}}},
        {"LastLineWithoutItsEndEvenIfWhole", a + "\n" + b, {1}, {{2, W::kTorn}}},
        {"NotJsonInTheMiddle", a + "\nnot json at all\n" + b + "\n", {1, 3}, {{2, W::kNotJson}}},
        {"TornLineFollowedByRecords", a.substr(0, 10) + "\n" + b + "\n", {2}, {{1, W::kNotJson}}},
        {"JsonButNoRecord",
         "[1,2]\n{\"schema\":2,\"start\":\"2027-01-01T10:00:00Z\"}\n{\"schema\":1,\"start\":\"yesterday\"}\n" + a + "\n",
         {4},
         {{1, W::kNotRecord}, {2, W::kNotRecord}, {3, W::kNotRecord}}},
        {"BlankLinesAndCrLf", "\n  \n" + a + "\r\n", {3}, {}},
        {"OverlongLine", std::string(kHistoryLineLimit + 10, 'x') + "\n" + a + "\n", {2}, {{1, W::kTooLong}}},
        {"Empty", "", {}, {}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Single bytes split every line, and also the "\r\n" pair, across calls of Feed; 7 puts
        // the cuts at changing places; a size above the text's length hands it over in one call.
        for (size_t piece : {size_t(1), size_t(7), c.text.size() + 1}) {  // however the bytes arrive
            HistoryReader reader;
            for (size_t at = 0; at < c.text.size(); at += piece) reader.Feed(std::string_view(c.text).substr(at, piece));
            // End tells the reader that no more bytes follow. Until then an unfinished last line
            // could still be completed, so it can be reported as torn only from here on.
            reader.End();
            std::vector<size_t> kept;
            for (const HistoryEntry& entry : reader.Entries()) kept.push_back(entry.lineNumber);
            EXPECT_EQ(kept, c.keptLines) << "pieces of " << piece;
            std::vector<std::pair<size_t, W::Why>> skipped;
            for (const W& s : reader.SkippedLines()) skipped.emplace_back(s.lineNumber, s.why);
            EXPECT_EQ(skipped, c.skipped) << "pieces of " << piece;
        }
    }
}

TEST(HistoryReader, WarnsAboutTheFirstTenSkippedLinesThenCounts) {
    std::string text;
    for (int i = 0; i < 25; ++i) text += "garbage\n";
    HistoryReader reader;
    reader.Feed(text);
    reader.End();
    EXPECT_EQ(reader.SkippedLines().size(), HistoryReader::kWarningLimit);
    EXPECT_EQ(reader.SkippedCount(), 25u);
    const std::string warnings = HistoryWarnings(reader, "f.jsonl", Language::kEnglish);
    EXPECT_NE(warnings.find("f.jsonl line 10 skipped: not JSON"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("15 more lines skipped"), std::string::npos) << warnings;
}

TEST(HistoryReader, NewestFirstByStartTimeThenByLine) {
    HistoryReader reader;
    for (const char* start : {"2027-01-01T10:00:00Z", "2027-01-02T09:00:00+02:00", "2026-12-31T23:59:59Z",
                              "2027-01-02T07:00:00Z"})
        reader.Feed(HistoryLine(At(start, "1", 0)) + "\n");
    reader.End();
    std::vector<size_t> order;
    for (const HistoryEntry& entry : reader.NewestFirst()) order.push_back(entry.lineNumber);
    // 09:00+02:00 is 07:00Z: the same moment as line 4, which was written later.
    EXPECT_EQ(order, (std::vector<size_t>{4, 2, 1, 3}));
}

struct FilterCase {
    std::vector<std::string> arguments;
    std::vector<std::string> kept;  // the imeis kept, in file order
};

// The cases fix the edges of --since: it includes its own moment, so 08:30:00Z keeps the record of
// that second and 08:30:01Z drops it. A bare date means midnight UTC, and 10:30+02:00 is the same
// as 08:30Z. Filters given together must all hold.
TEST(HistoryFilters, ImeiSinceAndFailed) {
    const HistoryRecord records[] = {At("2026-12-31T23:59:59Z", "111", 0), At("2027-01-01T00:00:00Z", "222", 7),
                                     At("2027-01-02T08:30:00Z", "111", 8), At("2027-01-03T12:00:00Z", "333", 0)};
    const FilterCase cases[] = {
        {{"history"}, {"111", "222", "111", "333"}},
        {{"history", "--imei", "111"}, {"111", "111"}},
        {{"history", "--failed"}, {"222", "111"}},
        {{"history", "--since", "2027-01-01"}, {"222", "111", "333"}},
        {{"history", "--since", "2027-01-02T08:30:00Z"}, {"111", "333"}},
        {{"history", "--since", "2027-01-02T08:30:01Z"}, {"333"}},
        {{"history", "--since", "2027-01-02T10:30:00+02:00"}, {"111", "333"}},
        {{"history", "--failed", "--imei", "111", "--since", "2027-01-02"}, {"111"}},
        {{"history", "--imei", "999"}, {}},
    };
    for (const FilterCase& c : cases) {
        CliOptions options;
        std::string error;
        // The arguments begin with the verb; there is no program name in front as in argv.
        ASSERT_TRUE(ParseCommandLine(c.arguments, options, error)) << error;
        std::vector<std::string> kept;
        for (const HistoryRecord& r : records)
            if (HistoryFilterKeeps(options, r)) kept.push_back(r.imei);
        EXPECT_EQ(kept, c.kept) << testing::PrintToString(c.arguments);
    }
}

// In order: a day that does not exist (2027 is no leap year), a date in another notation, hour 25,
// an IMEI with a letter, two output formats at once, and an option without its value.
TEST(HistoryFilters, BadValuesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"history", "--since", "2027-02-29"}, {"history", "--since", "01.02.2027"}, {"history", "--since", "2027-01-01T25:00"},
        {"history", "--imei", "35693803564380x"}, {"history", "--json", "--csv"}, {"history", "--file"},
    };
    for (const auto& arguments : cases) {
        CliOptions options;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(arguments, options, error)) << testing::PrintToString(arguments);
        EXPECT_FALSE(error.empty());
    }
}

TEST(HistoryTime, Iso8601BothWays) {
    struct Case {
        const char* text;
        bool ok;
        int64_t seconds;
    };
    // A time without a zone is read as UTC, and a fraction of a second is dropped. An offset is
    // taken off to get UTC, with or without its colon: 01:40:05+02:00 is 23:40:05Z of the day
    // before, and 18:40:05-0500 is the same moment. Text left over after the zone makes the whole
    // value invalid.
    const Case cases[] = {
        {"1970-01-01", true, 0},
        {"2027-01-01T23:40:05Z", true, 1798846805},
        {"2028-02-29", true, 1835395200},
        {"2027-02-29", false, 0},
        {"2027-01-01T23:40", true, 1798846800},
        {"2027-01-01T23:40:05.250Z", true, 1798846805},
        {"2027-01-02T01:40:05+02:00", true, 1798846805},
        {"2027-01-01T18:40:05-0500", true, 1798846805},
        {"2027-01-01T23:40:05Zjunk", false, 0},
        {"2027-1-1", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, which no case expects, so a call that returns true without setting the
        // value fails even for 1970-01-01, whose result is 0.
        int64_t seconds = -1;
        EXPECT_EQ(UtcSeconds(c.text, seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
    EXPECT_EQ(UtcIso8601(1798846805), "2027-01-01T23:40:05Z");
    EXPECT_EQ(UtcIso8601(0), "1970-01-01T00:00:00Z");
    // 86399 is the last second of a day, so this must still be the leap day and not March 1.
    EXPECT_EQ(UtcIso8601(1835395200 + 86399), "2028-02-29T23:59:59Z");
}

TEST(HistoryCsv, QuotesAsRfc4180WithAHeaderRow) {
    HistoryEntry entry;
    entry.record = Sample();
    entry.record.host = "a,b";
    // A leading space is enough to have the cell quoted, so that a program reading the CSV does
    // not trim it.
    entry.record.verb = " update";
    // The line break is expected as a backslash and an n, which keeps each record on one line of
    // the CSV and leaves the cell without quotes.
    entry.record.port = "line\nbreak";
    const std::string csv = HistoryCsv({entry});
    const size_t headerEnd = csv.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(csv.substr(0, headerEnd),
              "start,end,host,verb,port,place,imei,version_before,version_after,firmware_set,result,exit_code,"
              "failed_step,rejected_blocks,duration_ms,log");
    const std::string row = csv.substr(headerEnd + 2);
    EXPECT_EQ(row,
              "2027-01-01T23:40:05Z,2027-01-01T23:44:10Z,\"a,b\",\" update\",line\\nbreak,USB 1-2.3,356938035643809,"
              "PLV_AT_BX470CAT14_V1.0.6,PLV_AT_BX470CAT14_V1.0.7,1a2b3c4d5e6f,failed,7,"
              "\"sending modem.wrapped 5/7, \"\"quoted\"\"\",3,245123,"
              "/home/u/.local/state/fennwick/fennwick-cli-update-20270102-004005.log\r\n");
}

// A cell that begins with =, +, - or @ gets an apostrophe in front; an = further in, as in V1=2,
// changes nothing. The apostrophe comes first and the CSV quoting after it, so in the HYPERLINK
// case it stands inside the outer quotes.
TEST(HistoryCsv, KeepsAFieldThatASpreadsheetWouldRunAsAFormulaAsText) {
    struct Case {
        std::string version;  // what the modem said its software version was
        std::string cell;     // the cell the CSV carries
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1+2", "'+1+2"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"PLV_AT_BX470CAT14_V1.0.6", "PLV_AT_BX470CAT14_V1.0.6"},
        {"V1=2", "V1=2"},
    };
    for (const Case& c : cases) {
        HistoryEntry entry;
        entry.record = Sample();
        entry.record.versionBefore = c.version;
        const std::string csv = HistoryCsv({entry});
        const std::string row = csv.substr(csv.find("\r\n") + 2);
        // The neighbouring IMEI and version_after are part of the searched text, so the cell has
        // to match from comma to comma and nothing extra can slip in.
        EXPECT_NE(row.find(",356938035643809," + c.cell + ",PLV_AT_BX470CAT14_V1.0.7,"), std::string::npos)
            << c.version << "\n" << row;
    }
}

TEST(HistoryTable, EscapesOutsideTextAndBoundsItsCells) {
    HistoryEntry entry;
    entry.record = Sample();
    // ESC [2J clears a terminal's screen. Printed raw, a value from a modem could act on the
    // user's terminal, so the table must show it as the visible text \x1b. The 200 nines force the
    // cell to be cut, which the "..." marks.
    entry.record.imei = "\x1b[2J" + std::string(200, '9');
    const std::string table = HistoryTable({entry}, Language::kEnglish);
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_NE(table.find("\\x1b[2J999"), std::string::npos) << table;
    EXPECT_NE(table.find("...", 0), std::string::npos);
    const size_t rowStart = table.find('\n') + 1;
    const std::string row = table.substr(rowStart, table.find('\n', rowStart) - rowStart);
    // Allows for ten cells of the greatest width with two more characters each; the uncut IMEI
    // alone must not stretch the row.
    EXPECT_LT(row.size(), 10 * (kHistoryCellLimit + 2));
    EXPECT_EQ(table.rfind("START (UTC)", 0), 0u) << table;
    EXPECT_NE(row.find("failed (sending modem.wrapped 5/7"), std::string::npos) << row;
    EXPECT_NE(row.find("4:05"), std::string::npos) << row;
    EXPECT_EQ(HistoryTable({entry}, Language::kGerman).rfind("BEGINN (UTC)", 0), 0u);
}

// The user's state folder in a scratch folder of its own, on either platform (XDG_STATE_HOME on
// POSIX, LOCALAPPDATA on Windows), for the life of the object.
class ScratchStateFolder {
public:
    ScratchStateFolder() {
        namespace fs = std::filesystem;
        // The random number keeps test processes that run at the same time out of each other's
        // folders.
        path_ = fs::temp_directory_path() / ("fennwick-history-" + std::to_string(std::random_device{}()));
        fs::create_directories(path_);
        Set("XDG_STATE_HOME", path_.string());
        Set("LOCALAPPDATA", path_.string());
    }
    ~ScratchStateFolder() {
        // The overload with an error code does not throw when the removal fails, as a destructor
        // must not.
        std::error_code code;
        std::filesystem::remove_all(path_, code);
    }
    // Asks the program itself for the path, so the test damages the very file that AppendHistory
    // writes. It follows the environment set by the constructor.
    std::filesystem::path File() const {
        const std::string file = HistoryFilePath();
        return std::filesystem::path(file);
    }

private:
    static void Set(const std::string& name, const std::string& value) {
        // Static, because the environment still points at these texts after the object is gone.
        // Entries are added and never removed, even when a name is set again.
        static std::deque<std::string> kept;  // putenv keeps the text itself; a deque never moves it
        kept.push_back(name + "=" + value);
        putenv(kept.back().data());
    }
    std::filesystem::path path_;
};

// The platform's writer and reader together: a record after a torn line, and writers on two
// threads, all read back whole.
TEST(HistoryFile, WritersOnTwoThreadsAndATornLineAllReadBack) {
    // Has to come before the first AppendHistory, or the records would go into the history of the
    // user who runs the tests.
    ScratchStateFolder state;
    std::string error;
    HistoryRecord first = Sample();
    first.imei = "first";
    ASSERT_TRUE(AppendHistory(first, error)) << error;
    {
        // The inner block closes the stream, so the torn text is in the file before the threads
        // start to append.
        std::ofstream torn(state.File(), std::ios::binary | std::ios::app);
        // 25 characters and no line end. The next append has to begin a new line; if it simply
        // went on here, its own record would be lost with the torn one.
        torn << HistoryLine(Sample()).substr(0, 25);
    }
    constexpr int kEach = 25;
    // Failures are counted and checked after the join. Each thread has a counter of its own, so
    // the counters need no lock.
    auto writer = [](const std::string& who, int& failures) {
        for (int i = 0; i < kEach; ++i) {
            HistoryRecord r = Sample();
            r.imei = who + std::to_string(i);
            std::string reason;
            if (!AppendHistory(r, reason)) ++failures;
        }
    };
    int failuresA = 0, failuresB = 0;
    // std::thread copies its arguments; std::ref is what lets the lambda count in the variables of
    // this test.
    std::thread a(writer, "a", std::ref(failuresA)), b(writer, "b", std::ref(failuresB));
    a.join();
    b.join();
    EXPECT_EQ(failuresA + failuresB, 0);
    HistoryReader reader;
    ASSERT_EQ(ReadHistoryFile("", [&reader](std::string_view bytes) { reader.Feed(bytes); }, error), HistoryRead::kRead)
        << error;
    reader.End();
    // The first record and 25 from each thread make 51. Fewer would mean that appends overwrote
    // each other or ran together in one line.
    EXPECT_EQ(reader.Entries().size(), size_t(1 + 2 * kEach));
    ASSERT_EQ(reader.SkippedLines().size(), 1u);  // the torn line, and only it
    EXPECT_EQ(reader.SkippedLines()[0].lineNumber, 2u);
    EXPECT_EQ(reader.Entries().front().record.imei, "first");
}

}  // namespace
}  // namespace fennwick::cli
