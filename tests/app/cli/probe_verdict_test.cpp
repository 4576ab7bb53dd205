// What probe advises for each mode, version family and version; the version the carried set gave
// a modem, from the history; the words of a yes-or-no question in both languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/output/cli_words.h"
#include "app/cli/history.h"
#include "app/cli/verbs/probe_verdict.h"

namespace fennwick::cli {
namespace {

// One row of the table: the three inputs of JudgeProbe, then the advice and the reason expected
// from them. The name becomes the test's suffix.
struct VerdictCase {
    const char* name;
    ProbeMode mode;
    bool inFamily;
    bool runsCarriedVersion;
    ProbeAdvice advice;
    std::string reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the bytes of the struct.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class ProbeVerdictTable : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ProbeVerdictTable, AdvisesTheNextStep) {
    const VerdictCase& c = GetParam();
    const ProbeVerdict verdict = JudgeProbe(c.mode, c.inFamily, c.runsCarriedVersion);
    EXPECT_EQ(verdict.advice, c.advice);
    // Turned into a std::string so that the texts are compared and not, for a C string, their
    // addresses.
    EXPECT_EQ(std::string(verdict.reason), c.reason);
}

// The rows fix an order of precedence. Download mode gives recover whatever the family and version
// are. Otherwise the family is asked before the version: (kNormal, false, true) is "not-in-family"
// and not "up-to-date". An unknown mode is judged like the normal one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeVerdictTable,
    ::testing::Values(
        VerdictCase{"NormalFamilyOlder", ProbeMode::kNormal, true, false, ProbeAdvice::kUpdate, "update-available"},
        VerdictCase{"NormalFamilyCarried", ProbeMode::kNormal, true, true, ProbeAdvice::kNothing, "up-to-date"},
        VerdictCase{"NormalOtherFamily", ProbeMode::kNormal, false, false, ProbeAdvice::kNothing, "not-in-family"},
        VerdictCase{"NormalOtherFamilyCarried", ProbeMode::kNormal, false, true, ProbeAdvice::kNothing, "not-in-family"},
        VerdictCase{"DownloadFamilyOlder", ProbeMode::kDownload, true, false, ProbeAdvice::kRecover, "download-mode"},
        VerdictCase{"DownloadFamilyCarried", ProbeMode::kDownload, true, true, ProbeAdvice::kRecover, "download-mode"},
        VerdictCase{"DownloadOtherFamily", ProbeMode::kDownload, false, false, ProbeAdvice::kRecover, "download-mode"},
        VerdictCase{"UnknownFamilyOlder", ProbeMode::kUnknown, true, false, ProbeAdvice::kUpdate, "update-available"},
        VerdictCase{"UnknownFamilyCarried", ProbeMode::kUnknown, true, true, ProbeAdvice::kNothing, "up-to-date"},
        VerdictCase{"UnknownOtherFamily", ProbeMode::kUnknown, false, false, ProbeAdvice::kNothing, "not-in-family"}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST(ProbeVerdict, ModeNumbersAndNames) {
    const struct {
        int number;
        ProbeMode mode;
        // Numbers other than 0 and 1 stand for an unknown mode, tried here with one below the
        // range (-1) and one above it (2).
        const char* name;
    } kRows[] = {{0, ProbeMode::kNormal, "normal"}, {1, ProbeMode::kDownload, "download"},
                 {-1, ProbeMode::kUnknown, "unknown"}, {2, ProbeMode::kUnknown, "unknown"}};
    for (const auto& row : kRows) {
        EXPECT_EQ(ProbeModeFromNumber(row.number), row.mode) << row.number;
        EXPECT_STREQ(ProbeModeName(ProbeModeFromNumber(row.number)), row.name) << row.number;
    }
    EXPECT_STREQ(ProbeAdviceName(ProbeAdvice::kUpdate), "update");
    EXPECT_STREQ(ProbeAdviceName(ProbeAdvice::kRecover), "recover");
    EXPECT_STREQ(ProbeAdviceName(ProbeAdvice::kNothing), "nothing");
}

TEST(ProbeVerdict, AdviceWordsInBothLanguages) {
    const struct {
        ProbeVerdict verdict;
        const char* english;
        const char* german;
    } kRows[] = {
        {{ProbeAdvice::kRecover, "download-mode"}, "recover: the modem is in download mode", "recover: das Modem ist im Download-Modus"},
        {{ProbeAdvice::kUpdate, "update-available"}, "update: run `fennwick-cli update`", "update: `fennwick-cli update` starten"},
        {{ProbeAdvice::kNothing, "not-in-family"}, "nothing: this tool may not update", "nichts: dieses Programm darf"},
        {{ProbeAdvice::kNothing, "up-to-date"}, "nothing: the modem already runs", "nichts: das Modem hat schon"},
    };
    for (const auto& row : kRows) {
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // rest of the sentence may be reworded without breaking the table.
        EXPECT_EQ(ProbeAdviceWords(row.verdict, Language::kEnglish).rfind(row.english, 0), 0u) << row.verdict.reason;
        EXPECT_EQ(ProbeAdviceWords(row.verdict, Language::kGerman).rfind(row.german, 0), 0u) << row.verdict.reason;
    }
    EXPECT_EQ(ProbeModeWords(ProbeMode::kDownload, Language::kGerman), "Download-Modus");
}

TEST(CliWords, YesOrNoInBothLanguages) {
    EXPECT_STREQ(YesNoChoices(Language::kEnglish), "[y/n]");
    EXPECT_STREQ(YesNoChoices(Language::kGerman), "[j/n]");
    // The letters of both languages count whichever one is in use, in either case. The whole
    // answer has to match: "ye", "jaa" and " j" with its leading space are a no, and so is an
    // empty answer.
    const struct {
        const char* answer;
        bool yes;
    } kRows[] = {{"y", true},  {"Y", true},   {"yes", true}, {"YES", true}, {"j", true},  {"J", true},
                 {"ja", true}, {"Ja", true},  {"JA", true},  {"n", false},  {"nein", false}, {"no", false},
                 {"", false},  {"jaa", false}, {"ye", false}, {" j", false}, {"jein", false}};
    for (const auto& row : kRows) EXPECT_EQ(IsYesAnswer(row.answer), row.yes) << '"' << row.answer << '"';
}

// The user's state folder in a scratch folder of its own for the life of the object.
class ScratchState {
public:
    // Both variables point at the scratch folder, so the history lands there whether the
    // platform's code reads XDG_STATE_HOME or LOCALAPPDATA. The random number keeps parallel runs
    // apart.
    ScratchState() {
        path_ = std::filesystem::temp_directory_path() / ("fennwick-probe-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
        Set("XDG_STATE_HOME", path_.string());
        Set("LOCALAPPDATA", path_.string());
    }
    // Only the folder goes; the two variables keep naming it until another ScratchState sets them.
    ~ScratchState() {
        std::error_code code;
        std::filesystem::remove_all(path_, code);
    }

private:
    static void Set(const std::string& name, const std::string& value) {
        // The environment points into these strings, so they must neither die nor move. Being
        // static, they outlive the object, and a deque's push_back leaves its existing elements in
        // place, where a growing vector would move short texts held inside the string.
        static std::deque<std::string> kept;  // putenv keeps the text itself
        kept.push_back(name + "=" + value);
        putenv(kept.back().data());
    }
    std::filesystem::path path_;
};

// Builds a history entry from the fields the lookup test varies. The result text follows from the
// exit code, 0 being "passed", so the two cannot contradict each other; the end is set to the
// start.
HistoryRecord Record(const char* start, const char* imei, const char* set, int exitCode, const char* after,
                  const char* verb = "update") {
    HistoryRecord r;
    r.start = start;
    r.end = start;
    r.verb = verb;
    r.imei = imei;
    r.firmwareSet = set;
    r.exitCode = exitCode;
    r.result = exitCode == 0 ? "passed" : "failed";
    r.versionBefore = "PLV_AT_BX470CAT14_V1.0.6";
    r.versionAfter = after;
    return r;
}

TEST(ProbeVerdict, CarriedVersionIsTheNewestPassedUpdateOfThatModemWithThatSet) {
    ScratchState state;
    EXPECT_EQ(CarriedVersionFromHistory("356938035643809", "1a2b3c4d5e6f"), "") << "no history yet";
    std::string error;
    // Appended oldest first. The second row is the expected answer for the first modem; each row
    // after it is newer but differs in one respect that must rule it out: a failed exit code,
    // another set, another IMEI, the verb "recover". A lookup that ignored one of these would
    // return that row's version.
    for (const HistoryRecord& r : std::vector<HistoryRecord>{
             Record("2027-01-01T08:00:00Z", "356938035643809", "1a2b3c4d5e6f", 0, "V-old-pass"),
             Record("2027-01-01T09:00:00Z", "356938035643809", "1a2b3c4d5e6f", 0, "V-new-pass"),
             Record("2027-01-01T10:00:00Z", "356938035643809", "1a2b3c4d5e6f", 7, "V-failed"),
             Record("2027-01-01T11:00:00Z", "356938035643809", "ffffffffffff", 0, "V-other-set"),
             Record("2027-01-01T12:00:00Z", "356938035643801", "1a2b3c4d5e6f", 0, "V-other-modem"),
             Record("2027-01-01T13:00:00Z", "356938035643809", "1a2b3c4d5e6f", 0, "V-recover", "recover"),
         })
        ASSERT_TRUE(AppendHistory(r, error)) << error;
    EXPECT_EQ(CarriedVersionFromHistory("356938035643809", "1a2b3c4d5e6f"), "V-new-pass");
    EXPECT_EQ(CarriedVersionFromHistory("356938035643801", "1a2b3c4d5e6f"), "V-other-modem");
    EXPECT_EQ(CarriedVersionFromHistory("356938035643802", "1a2b3c4d5e6f"), "");
    // An empty IMEI, as when the modem gave none, matches no record.
    EXPECT_EQ(CarriedVersionFromHistory("", "1a2b3c4d5e6f"), "");
}

}  // namespace
}  // namespace fennwick::cli

namespace fennwick::cli {
namespace {

// The explanations in a help text's option list: each "  -" line's text after the term.
std::vector<std::string> OptionExplanations(const std::string& help) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < help.size()) {
        const size_t end = help.find('\n', at);
        const std::string line = help.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Moved on before the line is judged, so that the continue below cannot loop on the same
        // line. A last line without a newline ends the walk at help.size().
        at = end == std::string::npos ? help.size() : end + 1;
        if (line.rfind("  -", 0) != 0) continue;
        // The search starts at 3, past the indent and the dash, and takes the first gap of two
        // spaces as the end of the term. In "  -h  Show help" the gap is at 4 and the text starts
        // at 6. A line with no gap, or with nothing after it, is left out.
        const size_t text = line.find_first_not_of(' ', line.find("  ", 3));
        if (text != std::string::npos && line.find("  ", 3) != std::string::npos) found.push_back(line.substr(text));
    }
    return found;
}

// Every verb's help is German with a German locale: its usage lines, and every option explained
// in German (none of the English explanations is left).
TEST(CliWords, EveryVerbsHelpIsGerman) {
    for (Verb verb : kVerbs) {
        const std::string english = HelpText(verb, Language::kEnglish), german = HelpText(verb, Language::kGerman);
        EXPECT_EQ(english.rfind(std::string("Usage: fennwick-cli ") + VerbName(verb), 0), 0u) << english;
        EXPECT_EQ(german.rfind(std::string("Aufruf: fennwick-cli ") + VerbName(verb), 0), 0u) << german;
        EXPECT_EQ(german.find("Usage:"), std::string::npos) << german;
        const std::vector<std::string> englishTexts = OptionExplanations(english), germanTexts = OptionExplanations(german);
        // Without this an English help with no options found would pass the loop below unchecked.
        EXPECT_FALSE(englishTexts.empty()) << VerbName(verb);
        // An option missing from one language shows here as a difference in number, which the
        // search for leftover English texts would not notice.
        EXPECT_EQ(englishTexts.size(), germanTexts.size()) << VerbName(verb);
        // Each English text is looked for among all the German ones, not just at its own place, so
        // a different order of options cannot hide an untranslated one.
        for (const std::string& text : englishTexts)
            EXPECT_EQ(std::find(germanTexts.begin(), germanTexts.end(), text), germanTexts.end())
                << VerbName(verb) << ": \"" << text << "\" is not German";
    }
    // Verb::kNone gives the program's general help. The newlines around three of the headings make
    // them match only as lines of their own.
    const std::string overview = HelpText(Verb::kNone, Language::kGerman);
    for (const char* section : {"Aufruf: ", "\nVerben:\n", "\nOptionen:\n", "\nExit-Codes:\n"})
        EXPECT_NE(overview.find(section), std::string::npos) << section << "\n" << overview;
}

}  // namespace
}  // namespace fennwick::cli
