// fennwick-cli's pieces without a modem: the watch on a silent modem, what the output shows while
// it waits, --silence-limit, and which paths are read as files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/cli/cli_options.h"
#include "app/cli/output/cli_words.h"
#include "app/cli/firmware_check.h"
#include "app/cli/output/json_line.h"
#include "app/cli/verbs/silence_watch.h"
#include "app/cli/output/terminal_output.h"
#include "common/clock.h"
#include "common/utf8_path.h"
#include "engine/mode_switching.h"
#include "tests/support/scratch_folder.h"

namespace fennwick::cli {
namespace {

namespace fs = std::filesystem;

TEST(SilenceWatchTest, CountsFromTheLastChangeOfActivity) {
    struct Step {
        uint32_t nowMs;
        uint64_t activity;
        uint32_t silentMs;
        bool limitReached;
    };
    const uint32_t start = 0xFFFFF000u;  // the tick wraps around during the table
    const Step steps[] = {
        {start + 1000, 5, 1000, false},
        {start + 2999, 5, 2999, false},
        {start + 3000, 6, 0, false},       // a byte or a step of the engine: silence starts anew
        {start + 5999, 6, 2999, false},
        {start + 6000, 6, 3000, true},     // wrapped past 2^32 meanwhile
        {start + 9000, 7, 0, false},
    };
    SilenceWatch watch(3000);
    EXPECT_EQ(watch.Observe(start, 5), 0u);  // not started: no silence
    EXPECT_FALSE(watch.LimitReached());
    watch.Start(start, 5);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.nowMs - start);
        EXPECT_EQ(watch.Observe(step.nowMs, step.activity), step.silentMs);
        EXPECT_EQ(watch.LimitReached(), step.limitReached);
    }
}

std::string Captured(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    return text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

struct HeartbeatCase {
    const char* name;
    OutputMode mode;
    const char* piece;   // what each report holds
    size_t reports;      // over 25 s of silence, one call a second
    const char* last;    // in the output after the last call
};

TEST(TerminalOutputTest, HeartbeatReportsASilentModemAtEachFormsPace) {
    VirtualClock clock;
    ScopedClock installed(clock);
    const HeartbeatCase cases[] = {
        {"piped", {false, false, false}, "Waiting for the modem at \"returning the modem to normal mode\": no answer for ", 2,
         "no answer for 20 s (the run ends after 300 s)"},
        {"json", {true, false, false}, "\"type\":\"waiting\"", 24, "\"silent_s\":25,\"limit_s\":300"},
        // At 80 columns the note is short, so that the bar and the phase keep their place.
        {"terminal", {false, true, false}, "\r\033[K[", 26, "no answer 25 s"},
    };
    for (const HeartbeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        {
            TerminalOutput output(c.mode, out, err);
            output.Status("Recover Setting......");
            for (uint32_t second = 0; second <= 25; ++second) output.Heartbeat(second, 300);
        }
        const std::string text = Captured(out);
        EXPECT_EQ(Count(text, c.piece), c.reports) << text;
        EXPECT_NE(text.find(c.last), std::string::npos) << text;
        EXPECT_EQ(Captured(err), "");
        std::fclose(out);
        std::fclose(err);
    }
}

TEST(TerminalOutputTest, StoppingIsShownFromTheFirstSecond) {
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    {
        TerminalOutput output({true, false, false}, out, out);
        for (uint32_t second = 0; second <= 3; ++second) output.Stopping(second, 120);
    }
    const std::string text = Captured(out);
    EXPECT_EQ(Count(text, "\"type\":\"stopping\""), 3u) << text;
    EXPECT_NE(text.find("\"waited_s\":3,\"limit_s\":120"), std::string::npos) << text;
    std::fclose(out);
}

// A line printed while the start question waits for its answer (the detection loop's port and
// status) goes above the question, which is written again below it; after the answer lines follow
// as usual.
TEST(TerminalOutputTest, ALineWhileAQuestionWaitsGoesAboveTheQuestion) {
    struct Case {
        const char* name;
        OutputMode mode;
        const char* expected;
    };
    const Case cases[] = {
        {"piped", {false, false, false},
         "Start the update? [y/n] \nPort: COM3\nStart the update? [y/n] \nStatus: modem ready\n"
         "Start the update? [y/n] n\nafter\n"},
        {"terminal", {false, true, false},
         "Start the update? [y/n] \r\033[KPort: COM3\nStart the update? [y/n] \r\033[KStatus: modem ready\n"
         "Start the update? [y/n] n\nafter\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* out = std::tmpfile();
        ASSERT_TRUE(out);
        {
            TerminalOutput output(c.mode, out, out);
            output.Ask("Start the update? [y/n] ");
            output.Port("COM3", "COM3");
            output.Line("Status: modem ready");
            output.Ask("n\n");
            output.EndQuestion();
            output.Line("after");
        }
        EXPECT_EQ(Captured(out), c.expected);
        std::fclose(out);
    }
}

// The update's two limits in seconds: the modem's silence and the time its port may take to come
// back. Each takes a number above 0, and only with the update.
TEST(CliOptionsTest, SilenceAndComeBackLimitsAreSecondsValuesOfTheUpdate) {
#ifdef _WIN32
    constexpr double kComeBackDefaultS = 120.0;
#else
    constexpr double kComeBackDefaultS = 60.0;
#endif
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        double silenceS, comeBackS;
    };
    const Case cases[] = {
        {{"update"}, true, 300.0, kComeBackDefaultS},
        {{"update", "--silence-limit", "45"}, true, 45.0, kComeBackDefaultS},
        {{"update", "--silence-limit", "0"}, false, 0, 0},
        {{"update", "--silence-limit", "soon"}, false, 0, 0},
        {{"update", "--silence-limit"}, false, 0, 0},
        {{"probe", "--silence-limit", "45"}, false, 0, 0},
        {{"update", "--come-back-limit", "120"}, true, 300.0, 120.0},
        {{"update", "--all", "--come-back-limit", "2.5"}, true, 300.0, 2.5},
        {{"update", "--come-back-limit", "0"}, false, 0, 0},
        {{"update", "--come-back-limit", "-5"}, false, 0, 0},
        {{"update", "--come-back-limit"}, false, 0, 0},
        {{"probe", "--come-back-limit", "120"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        CliOptions options;
        std::string error;
        EXPECT_EQ(ParseCommandLine(c.arguments, options, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(options.silenceLimitS, c.silenceS);
            EXPECT_EQ(options.comeBackLimitS, c.comeBackS);
        }
    }
    EXPECT_EQ(CliOptions{}.silenceLimitS, static_cast<double>(kDefaultSilenceLimitS));
#ifdef _WIN32
    // Windows may install a driver for the download-mode device at the first switch on a PC.
    EXPECT_EQ(ComeBackLimitMs(CliOptions{}), 120000u);
    EXPECT_NE(HelpText(Verb::kUpdate).find("after the update (default 120)"), std::string::npos);
#else
    EXPECT_EQ(ComeBackLimitMs(CliOptions{}), kDefaultPortSearchLimitMs);
    EXPECT_NE(HelpText(Verb::kUpdate).find("after the update (default 60)"), std::string::npos);
#endif
    CliOptions tenths;
    tenths.comeBackLimitS = 2.5;
    EXPECT_EQ(ComeBackLimitMs(tenths), 2500u);
}

// A refused command line always says why, on one line: an empty command line too, whose reason
// fennwick-cli prints above the short usage.
TEST(CliOptionsTest, EveryRefusedCommandLineHasAOneLineReason) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    const Case cases[] = {
        {{}, "no verb given"},
        {{"flash"}, "unknown verb"},
        {{"update", "--port", "LPT1\n"}, "--port"},
        {{"inspect"}, "at least one file"},
        {{"--version", "update"}, "--version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(nothing)" : c.arguments[0]);
        CliOptions options;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.arguments, options, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The command line as parsed: short options, the verb version with --json, and where each option
// belongs. Every row names what the parse must give, or the words its refusal must hold.
TEST(CliOptionsTest, CommandLinesAndWhatTheyGive) {
    struct Case {
        std::vector<std::string> arguments;
        const char* refusal;  // nullptr: accepted
        std::function<bool(const CliOptions&)> holds;
    };
    auto none = [](const CliOptions&) { return true; };
    const Case cases[] = {
        {{"update", "-y"}, nullptr, [](const CliOptions& o) { return o.verb == Verb::kUpdate && o.yes; }},
        {{"update", "--yes"}, nullptr, [](const CliOptions& o) { return o.yes; }},
        {{"update", "-yv"}, nullptr, [](const CliOptions& o) { return o.yes && o.verbose; }},
        {{"-V"}, nullptr, [](const CliOptions& o) { return o.verb == Verb::kVersion && !o.json; }},
        {{"--version"}, nullptr, [](const CliOptions& o) { return o.verb == Verb::kVersion; }},
        {{"version", "--json"}, nullptr, [](const CliOptions& o) { return o.verb == Verb::kVersion && o.json; }},
        {{"-V", "update"}, "--version takes nothing after it", none},
        {{"update", "-V"}, "unknown option \"-V\" for this verb", none},
        {{"probe", "-y"}, "unknown option \"-y\" for this verb", none},
        {{"update", "--port", "COM7", "--port", "/dev/ttyACM0", "--firmware", "fw"}, nullptr,
         [](const CliOptions& o) {
             return o.ports.size() == 2 && o.port->number == 7 && o.ports[1].devicePath == "/dev/ttyACM0" && o.firmwareDir == "fw";
         }},
        {{"update", "--timeout=5", "--log", "run.log"}, nullptr,
         [](const CliOptions& o) { return o.timeoutS == 5.0 && o.logFile == "run.log"; }},
        {{"probe"}, nullptr, [](const CliOptions& o) { return o.timeoutS == 10.0; }},
        {{"inspect", "a", "-", "update", "/x/y.wrapped"}, nullptr,
         [](const CliOptions& o) { return o.files == std::vector<std::string>{"a", "-", "update", "/x/y.wrapped"}; }},
        {{"update", "--firmware", "/fw", "--log", "/x.log"}, nullptr,
         [](const CliOptions& o) { return o.firmwareDir == "/fw" && o.logFile == "/x.log"; }},
        {{"help", "recover"}, nullptr, [](const CliOptions& o) { return o.help && o.verb == Verb::kRecover; }},
        {{"ports", "-h"}, nullptr, [](const CliOptions& o) { return o.help && o.verb == Verb::kPorts; }},
        {{"--man"}, nullptr, [](const CliOptions& o) { return o.man; }},
        {{"--log", "x"}, "unknown option \"--log\"", none},
        {{"update", "--firmware"}, "--firmware needs a folder", none},
        {{"update", "--firmware", ""}, "--firmware needs a folder", none},
        {{"update", "--log"}, "--log needs a file", none},
        {{"update", "--all", "--port", "3"}, "--all and --port exclude each other", none},
        {{"probe", "--port", "1", "--port", "2"}, "probe takes one --port", none},
        {{"update", "stray"}, "unknown option \"stray\" for this verb", none},
        {{"update", "--", "x"}, "unknown option \"x\" for this verb", none},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        CliOptions options;
        std::string error;
        const bool ok = ParseCommandLine(c.arguments, options, error);
        EXPECT_EQ(ok, c.refusal == nullptr) << error;
        if (ok) {
            EXPECT_TRUE(c.holds(options));
        } else if (c.refusal) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        }
    }
}

// A mistyped verb or option is answered with the one it most likely meant; an option of another
// verb names that verb; nothing near gets no guess.
TEST(CliOptionsTest, AMistypedVerbOrOptionGetsTheNearestName) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    const Case cases[] = {
        {{"updaet"}, "unknown verb \"updaet\"; did you mean \"update\"?"},
        {{"prob"}, "unknown verb \"prob\"; did you mean \"probe\"?"},
        {{"inspetc", "x"}, "unknown verb \"inspetc\"; did you mean \"inspect\"?"},
        {{"help", "recvoer"}, "unknown verb \"recvoer\"; did you mean \"recover\"?"},
        {{"flash"}, "unknown verb \"flash\""},
        {{"update", "--jsno"}, "unknown option \"--jsno\" for this verb; did you mean \"--json\"?"},
        {{"update", "--firmwre", "x"}, "did you mean \"--firmware\"?"},
        {{"update", "--silence"}, "did you mean \"--silence-limit\"?"},
        {{"update", "--come-back-limt=3"}, "did you mean \"--come-back-limit\"?"},
        {{"inspect", "--sha265", "x"}, "did you mean \"--sha256\"?"},
        {{"--verison"}, "unknown option \"--verison\"; did you mean \"--version\"?"},
        {{"probe", "--firmware", "x"}, "unknown option \"--firmware\" for this verb (it is an option of update)"},
        {{"update", "--bogus"}, "unknown option \"--bogus\" for this verb (see --help)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        CliOptions options;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.arguments, options, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        if (std::string(c.reason).find("did you mean") == std::string::npos) {
            EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
        }
    }
}

// After a usage error the verb is known for its usage; German refusals with a German locale.
TEST(CliOptionsTest, ARefusalNamesItsVerbAndSpeaksTheLanguage) {
    CliOptions options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine({"update", "--port", "LPT1"}, options, error));
    EXPECT_EQ(options.verb, Verb::kUpdate);
    EXPECT_EQ(VerbUsage(Verb::kUpdate).rfind("Usage: fennwick-cli update ", 0), 0u) << VerbUsage(Verb::kUpdate);
    EXPECT_NE(VerbUsage(Verb::kUpdate).find("fennwick-cli update --help"), std::string::npos);
    EXPECT_FALSE(ParseCommandLine({"updaet"}, options, error, Language::kGerman));
    EXPECT_EQ(error, "unbekanntes Verb \"updaet\"; meinten Sie \"update\"?");
    EXPECT_FALSE(ParseCommandLine({"inspect"}, options, error, Language::kGerman));
    EXPECT_EQ(error, "inspect braucht mindestens eine Datei");
    EXPECT_EQ(VerbUsage(Verb::kProbe, Language::kGerman).rfind("Aufruf: fennwick-cli probe ", 0), 0u);
}

// Each verb's help lists exactly the options its verb takes (they come from the same parser), and
// the German help has a German explanation for each of them.
TEST(CliOptionsTest, EachHelpListsTheOptionsItsVerbTakesInBothLanguages) {
    for (Verb verb : kVerbs) {
        SCOPED_TRACE(VerbName(verb));
        const std::string english = HelpText(verb), german = HelpText(verb, Language::kGerman);
        EXPECT_NE(german, english);
        EXPECT_EQ(german.rfind(std::string("Aufruf: fennwick-cli ") + VerbName(verb), 0), 0u) << german;
        // Every option the help names at the start of a list line is one the verb takes.
        for (const std::string* text : {&english, &german}) {
            size_t at = 0;
            int listed = 0;
            while ((at = text->find("\n  -", at)) != std::string::npos) {
                at += 3;
                const size_t end = text->find_first_of(" ,\n", at);
                std::vector<std::string> arguments = {VerbName(verb), text->substr(at, end - at)};
                if (verb == Verb::kInspect) arguments.push_back("file");
                CliOptions options;
                std::string error;
                const bool ok = ParseCommandLine(arguments, options, error);
                // Refused only for a missing value, never as unknown.
                EXPECT_TRUE(ok || error.find("unknown option") == std::string::npos) << arguments[1] << ": " << error;
                ++listed;
            }
            EXPECT_GT(listed, 0) << *text;
        }
        // German explanations: the English one of --json is not in the German help.
        EXPECT_EQ(german.find("on standard output"), std::string::npos) << german;
    }
    EXPECT_NE(HelpText(Verb::kUpdate).find("  -y, --yes "), std::string::npos);
    EXPECT_NE(HelpText(Verb::kNone).find("  -V, --version "), std::string::npos);
    EXPECT_NE(HelpText(Verb::kNone, Language::kGerman).find("Exit-Codes:\n  0    bestanden"), std::string::npos);
}

// A JSON line as nlohmann/json writes it: members in the order first given, a name given again
// takes the new value in its place, and DEL, C1 controls and line or direction marks are escaped.
TEST(JsonLineTest, MembersInOrderAndWhatWouldActOnAScreenEscaped) {
    EXPECT_EQ(JsonLine().Text("a", "x").Number("n", -5).Bool("b", true).Text("a", "y").Str(),
              "{\"schema\":1,\"a\":\"y\",\"n\":-5,\"b\":true}");
    EXPECT_EQ(JsonLine().Text("t", "\x7f\xc2\x85\xc3\xbc\xe2\x80\xa8\n\"").Str(),
              "{\"schema\":1,\"t\":\"\\u007f\\u0085\xc3\xbc\\u2028\\n\\\"\"}");
    EXPECT_EQ(JsonQuote("\xd6\xd0"), "\"\xe4\xb8\xad\"");  // GBK for U+4E2D
}

// --firmware must name a folder: a file, a device or nothing is said in one line.
TEST(FirmwareFolderProblemTest, OnlyAFolderIsTaken) {
    const testing::ScratchFolder scratch("fennwick-folder-test");
    const fs::path& folder = scratch.Folder();
    fs::create_directories(folder / "set");
    std::ofstream(folder / "set.zip", std::ios::binary) << "PK";
    struct Case {
        std::string path;
        const char* words;  // nullptr: no problem
    };
    const Case cases[] = {
        {(folder / "set").string(), nullptr},
        {(folder / "set.zip").string(), "is a file: it needs the folder that holds the seven firmware files"},
        {(folder / "none").string(), "names nothing: it needs the folder"},
#ifndef _WIN32
        {"/dev/null", "is a device or other special file: it needs the folder"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string problem = FirmwareFolderProblem(c.path);
        if (c.words == nullptr) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_EQ(problem.rfind("--firmware \"" + c.path + "\" ", 0), 0u) << problem;
            EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
            EXPECT_EQ(problem.find('\n'), std::string::npos);
        }
    }
    EXPECT_NE(FirmwareFolderProblem((folder / "set.zip").string(), Language::kGerman).find("ist eine Datei"), std::string::npos);
}

TEST(ReadWholeFileTest, OnlyRegularFilesAreRead) {
    const testing::ScratchFolder scratch("fennwick-read-test");
    const fs::path& folder = scratch.Folder();
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "file", std::ios::binary) << "0123456789";
    struct Case {
        const char* name;
        bool ok;
        const char* why;
    };
    const Case cases[] = {
        {"file", true, ""},
        {"sub", false, "is a folder, not a file"},
        {"nothing", false, "missing or unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes;
        std::string why;
        EXPECT_EQ(ReadWholeFile((folder / c.name).string(), bytes, why), c.ok);
        EXPECT_EQ(why, c.why);
        if (c.ok) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
        }
    }
}

TEST(ReadWholeFileTest, APathOutsideTheAnsiCodePageIsRead) {
    // "Jürgen €–固件" as UTF-8, the way the command line hands it over.
    const std::string folder = Utf8FromPath(fs::temp_directory_path()) + "/fennwick-read-J\xC3\xBCrgen \xE2\x82\xAC\xE2\x80\x93\xE5\x9B\xBA\xE4\xBB\xB6";
    fs::remove_all(PathFromUtf8(folder));
    fs::create_directory(PathFromUtf8(folder));
    std::ofstream(PathFromUtf8(folder + "/set.bin"), std::ios::binary) << "0123456789";
    std::vector<unsigned char> bytes;
    std::string why;
    EXPECT_TRUE(ReadWholeFile(folder + "/set.bin", bytes, why)) << why;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    fs::remove_all(PathFromUtf8(folder));
}

TEST(LanguageTest, TheLocaleVariablesDecideAndWithoutThemTheDisplayLanguage) {
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* display;
        Language expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "de", Language::kGerman},    // Windows: no variable, a German display
        {nullptr, nullptr, "en", Language::kEnglish},
        {nullptr, nullptr, "", Language::kEnglish},
        {"", "", "de", Language::kGerman},               // set but empty counts as unset
        {nullptr, "de_DE.UTF-8", "en", Language::kGerman},
        {"C.UTF-8", "de_DE.UTF-8", "de", Language::kEnglish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lang ? c.lang : "-") + " " + c.display);
        const auto variable = [&](const char* name) -> const char* {
            if (std::string(name) == "LC_ALL") return c.lcAll;
            if (std::string(name) == "LANG") return c.lang;
            return nullptr;
        };
        EXPECT_EQ(ChooseLanguage(variable, c.display), c.expected);
    }
}

}  // namespace
}  // namespace fennwick::cli
