// fennwick-cli's pieces without a modem: the watch on a silent modem, what the output shows while
// it waits, --silence-limit, and which paths are read as files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/terminal/cli_options.h"
#include "app/terminal/cli_words.h"
#include "app/terminal/firmware_check.h"
#include "app/terminal/silence_watch.h"
#include "app/terminal/terminal_output.h"
#include "common/clock.h"
#include "common/utf8_path.h"
#include "engine/mode_switching.h"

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
    // This lies 4096 ms before 2^32. At start + 5999 the tick therefore reads 1903, and the
    // unsigned difference to the last change at start + 3000 is still 2999.
    const uint32_t start = 0xFFFFF000u;  // the tick wraps around during the table
    // The limit of 3000 is inclusive: 2999 does not reach it and 3000 does. The last step comes
    // another 3000 ms later but with new activity, so the silence is 0 and the limit no longer
    // counts as reached.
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
    // Start sets both the time and the activity that the first step is measured against.
    watch.Start(start, 5);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.nowMs - start);
        EXPECT_EQ(watch.Observe(step.nowMs, step.activity), step.silentMs);
        EXPECT_EQ(watch.LimitReached(), step.limitReached);
    }
}

// Reads from the beginning whatever has been written so far. A C stream opened for both needs a
// flush or a seek between writing and reading, and the rewind also goes back to the first byte.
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
    // The search goes on one character behind each hit, so overlapping occurrences count as well:
    // "aa" is found twice in "aaa".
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
        {"terminal", {false, true, false}, "\r\033[K[", 26, "no answer for 25 s (limit 300 s)"},
    };
    for (const HeartbeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        {
            // The inner scope ends the output's life before its files are read and closed, as it
            // works on the same FILE pointers.
            TerminalOutput output(c.mode, out, err);
            // The status names the step the modem is silent in. The piped report shows it in plain
            // words, as "returning the modem to normal mode".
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
        // Both streams are the same file here, so an error text would appear in the captured
        // output as well.
        TerminalOutput output({true, false, false}, out, out);
        for (uint32_t second = 0; second <= 3; ++second) output.Stopping(second, 120);
    }
    const std::string text = Captured(out);
    // Four calls give three reports: second 0 is left out, and 1, 2 and 3 are shown.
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
    // Piped output cannot take the question back, so it ends that line with a newline and asks
    // again below. A terminal returns to the start of the line and clears it, which lets the new
    // line take the question's place.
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
            // The answer goes through Ask too and lands directly behind the repeated question. The
            // waiting state lasts until EndQuestion, after which "after" is printed with no
            // question below it.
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

TEST(ReadWholeFileTest, OnlyRegularFilesAreRead) {
    const fs::path folder = fs::temp_directory_path() / ("fennwick-read-test-" + std::to_string(std::rand()));
    fs::create_directories(folder / "sub");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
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
        // The reason is empty after a success, and it tells a folder from a path where nothing
        // exists.
        EXPECT_EQ(why, c.why);
        if (c.ok) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
        }
    }
    // The checks above are EXPECT and not ASSERT, so this clean-up is reached even when one of
    // them fails.
    fs::remove_all(folder);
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
