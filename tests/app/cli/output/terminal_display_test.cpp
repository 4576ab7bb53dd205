// What fennwick-cli shows of one update without a modem: the live line's layout at a terminal's
// width, the lines a piped run prints, the JSON progress objects, the end of a run that did not
// pass, -q at the start question, and the trace shown with -v.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/output/exit_codes.h"
#include "app/cli/output/terminal_output.h"
#include "app/cli/verbs/verb_run.h"
#include "common/clock.h"
#include "engine/update_report.h"

namespace fennwick::cli {
namespace {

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

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

SessionStep StepOf(EngineStep step, int archive = -1, const char* name = "") {
    SessionStep event;
    event.channel = 0;
    event.step = step;
    event.archive = archive;
    event.archiveCount = 7;
    event.archiveName = name;
    return event;
}

// The live line: the bar's width follows the columns only; the phase is shortened by whole words;
// a silence note comes last, in its short form where the whole one does not fit.
TEST(BarLineTest, TheBarKeepsItsWidthAndTheLineFitsInWholeWords) {
    struct Case {
        const char* name;
        int columns;
        const char* phase;
        const char* silence;
        const char* expected;
    };
    const char* kNote = "no answer for 95 s (limit 300 s)";
    const Case cases[] = {
        {"80 plain", 80, "sending mass_storage.wrapped 6/7", "",
         "[###########..........] 57/100  01:23  sending mass_storage.wrapped 6/7"},
        {"80 silent", 80, "sending mass_storage.wrapped 6/7", kNote,
         "[###########..........] 57/100  01:23  sending mass_storage 6/7  no answer 95 s"},
        {"140 silent", 140, "sending mass_storage.wrapped 6/7", kNote,
         "[######################..................] 57/100  01:23  sending mass_storage.wrapped 6/7  "
         "no answer for 95 s (limit 300 s)"},
        {"60 plain", 60, "sending mass_storage.wrapped 6/7", "", "[#####.....] 57/100  01:23  sending mass_storage 6/7"},
        {"60 switch", 60, "switching the modem before productConfig.bin 7/7", "",
         "[#####.....] 57/100  01:23  switching before productConfig"},
        {"60 silent", 60, "sending mass_storage.wrapped 6/7", kNote, "[#####.....] 57/100  01:23  sending  no answer 95 s"},
        {"60 failed", 60, "FAILED at sending mass_storage.wrapped 6/7", "",
         "[#####.....] 57/100  01:23  FAILED at sending mass_storage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarParts parts;
        parts.position = 57;
        parts.counter = "57/100";
        parts.elapsed = "01:23";
        parts.phase = c.phase;
        parts.silence = c.silence;
        parts.silenceShort = *c.silence ? "no answer 95 s" : "";
        const std::string line = BarLine(parts, c.columns);
        EXPECT_EQ(line, c.expected);
        EXPECT_LE(line.size(), static_cast<size_t>(c.columns - 1));
        // The same bar whatever follows it.
        parts.silence.clear();
        parts.phase = "setting up";
        EXPECT_EQ(BarLine(parts, c.columns).find(']'), line.find(']'));
    }
}

// A run without progress of its own (a recovery) shows its clock and phase, no bar at 0/100.
TEST(BarLineTest, ARunWithoutProgressShowsItsClockAndPhaseOnly) {
    BarParts parts;
    parts.bar = false;
    parts.counter = "0/100";
    parts.elapsed = "00:07";
    parts.phase = "the modem is back in normal mode";
    EXPECT_EQ(BarLine(parts, 80), "00:07  the modem is back in normal mode");
    parts.elapsed.clear();
    EXPECT_EQ(BarLine(parts, 60), "the modem is back in normal mode");
}

SessionStep ProgressOf(int value, EngineStep step) {
    SessionStep event;
    event.progress = value;
    event.step = step;
    return event;
}

// A run that failed or was stopped ends, on a terminal, on a line that says so, not on its bar at
// the place it stopped with its phase as if it went on; its counter is where its work got to, not
// the 98 the engine posts in its closing steps of every run. Piped, the progress lines stop there
// too. A passed run ends at 100 (the caller shows it once the engine passed).
TEST(TerminalOutputTest, ARunThatDidNotPassEndsOnALineThatSaysSo) {
    struct Case {
        const char* name;
        int exitCode;
        const char* outcome;
        const char* lastLine;      // what the bar's line ends with
        const char* lastProgress;  // the last progress line piped
    };
    const Case cases[] = {
        {"failed", kExitTransferFailed, "transfer-failed", "20/100  FAILED at sending modem.wrapped 5/7", "Progress: 20/100"},
        {"stopped", kExitInterrupted, "interrupted", "20/100  stopped at sending modem.wrapped 5/7", "Progress: 20/100"},
        {"passed", kExitPassed, "passed", "100/100  sending modem.wrapped 5/7", "Progress: 100/100"},
    };
    for (const Case& c : cases) {
        for (const bool terminal : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (terminal ? " on a terminal" : " piped"));
            std::FILE* out = std::tmpfile();
            std::FILE* err = std::tmpfile();
            ASSERT_TRUE(out && err);
            {
                TerminalOutput output({false, terminal, false}, out, err);
                output.Step(StepOf(EngineStep::kSendArchive, 4, "modem"));
                output.Progress(ProgressOf(12, EngineStep::kSendArchive));
                output.Progress(ProgressOf(20, EngineStep::kSendArchive));
                output.Step(StepOf(EngineStep::kRecover));
                output.Step(StepOf(EngineStep::kSwitchToNormal));
                output.Progress(ProgressOf(98, EngineStep::kSwitchToNormal));
                output.Step(StepOf(EngineStep::kFinish));
                output.FreezeBar();
                if (c.exitCode == kExitPassed) {
                    output.BarPosition(100);
                    output.Counter("100/100");
                }
                VerbResult result(c.exitCode, c.outcome, "it ended");
                result.phase = output.WorkPhaseText();
                ReportResult(output, result);
            }
            const std::string text = Captured(out);
            EXPECT_EQ(text.find("98/100"), std::string::npos) << text;
            if (terminal) {
                const size_t lastDraw = text.rfind("\r\033[K");
                ASSERT_NE(lastDraw, std::string::npos) << text;
                const std::string last = text.substr(lastDraw + 4);
                EXPECT_NE(last.find(std::string(c.lastLine) + "\n"), std::string::npos) << last;
            } else {
                std::string lastProgress;
                for (const std::string& line : Lines(text))
                    if (line.rfind("Progress: ", 0) == 0) lastProgress = line;
                EXPECT_EQ(lastProgress, c.lastProgress) << text;
            }
            std::fclose(out);
            std::fclose(err);
        }
    }
}

// Piped, a run prints a line per phase (the engine's typed step names it) and per tenth of the
// way, the form's search once, and its passed result only on the result line.
TEST(TerminalOutputTest, APipedRunPrintsEachPhaseAndEachTenthOnce) {
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    {
        TerminalOutput output({false, false, false}, out, out);
        output.SaidAlready("looking for the modem");
        output.Status("Suche...");
        output.Line("Looking for the modem (up to 60 s)...");
        output.Step(StepOf(EngineStep::kSwitchToDownload));
        output.Step(StepOf(EngineStep::kSendArchive, 5, "mass_storage"));
        output.Status("Downloading mass_storage......");
        for (int value = 1; value <= 90; ++value) output.Counter(std::to_string(value) + "/100");
        output.Step(StepOf(EngineStep::kProgram, 5, "mass_storage"));
        output.Step(StepOf(EngineStep::kSwitchBeforeConfig, 6, "productConfig"));
        output.Status("Downloading mass_storage......x");  // a status text during the switch
        output.Step(StepOf(EngineStep::kSendArchive, 6, "productConfig"));
        output.Status("Downloading productConfig......");
        for (int value = 91; value <= 100; ++value) output.Counter(std::to_string(value) + "/100");
        output.FreezeBar();
        output.Status("Update erfolgreich !Es dauerte 0 Minuten und 5 Sekunden");
        output.Message("fennwick", "Update erfolgreich !Es dauerte 0 Minuten und 5 Sekunden");
    }
    const std::vector<std::string> expected = {
        "Looking for the modem (up to 60 s)...",
        "Status: switching the modem to download mode",
        "Status: sending mass_storage.wrapped 6/7",
        "Progress: 10/100", "Progress: 20/100", "Progress: 30/100", "Progress: 40/100", "Progress: 50/100",
        "Progress: 60/100", "Progress: 70/100", "Progress: 80/100", "Progress: 90/100",
        "Status: programming mass_storage.wrapped 6/7",
        "Status: switching the modem before productConfig.bin 7/7",
        "Status: sending productConfig.bin 7/7",
        "Progress: 100/100",
    };
    EXPECT_EQ(Lines(Captured(out)), expected);
    std::fclose(out);
}

TEST(TerminalOutputTest, JsonHasOneProgressObjectPerNewValue) {
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    {
        TerminalOutput output({true, false, false}, out, out);
        for (int value : {1, 1, 1, 2, 2, 3, 3, 3, 98, 98}) output.EngineProgress(value);
    }
    const std::string text = Captured(out);
    EXPECT_EQ(Count(text, "\"type\":\"progress\""), 4u) << text;
    EXPECT_NE(text.find("\"type\":\"progress\",\"value\":98}"), std::string::npos) << text;
    std::fclose(out);
}

// -q shows only the result: the start question answered by --yes is not shown.
TEST(TerminalOutputTest, QuietShowsNoAutomaticAnswer) {
    struct Case {
        const char* name;
        OutputMode mode;
        size_t questions;
    };
    const Case cases[] = {{"quiet", {false, false, false, true}, 0}, {"plain", {false, false, false, false}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* out = std::tmpfile();
        ASSERT_TRUE(out);
        {
            TerminalOutput output(c.mode, out, out);
            EXPECT_TRUE(AskYesNo(output, "Start the update?", true, false, false, false));
        }
        EXPECT_EQ(Count(Captured(out), "Start the update?"), c.questions);
        std::fclose(out);
    }
}

// With -v the failed write after the final switch to normal mode (the modem leaves the bus as it
// restarts) is shown as what it is, not as an error; the same write elsewhere is an error. The log
// file keeps the engine's own line in either case.
TEST(TerminalOutputTest, VerboseShowsTheModemLeavingTheBusAsExpected) {
    struct Case {
        const char* name;
        EngineStep step;
        bool error;
    };
    const Case cases[] = {{"after the final switch", EngineStep::kSwitchToNormal, false},
                          {"while sending", EngineStep::kSendArchive, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        {
            TerminalOutput output({false, false, true}, out, err);
            output.Step(StepOf(c.step, c.step == EngineStep::kSendArchive ? 0 : -1, "nocd"));
            output.Log(LogStream::Err, "#Error: WriteFile, errno=5");
        }
        const std::string shownOut = Captured(out), shownErr = Captured(err);
        EXPECT_EQ(shownErr.find("#Error: WriteFile") != std::string::npos, c.error) << shownErr;
        EXPECT_EQ(shownOut.find("left the bus") != std::string::npos, !c.error) << shownOut;
        EXPECT_EQ(shownOut.find("#Error"), std::string::npos) << shownOut;
        std::fclose(out);
        std::fclose(err);
    }
}

}  // namespace
}  // namespace fennwick::cli
