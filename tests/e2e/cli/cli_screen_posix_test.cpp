// fennwick-cli on a real terminal: the program runs in a tmux window of a known size and the test
// reads the screen tmux keeps for it (what a person would see), not the bytes written.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A tmux server of the test's own (its own socket), with one window running one command.
class TmuxScreen {
public:
    TmuxScreen(int columns, int rows, const std::string& command)
        : socket_("fennwick-test-" + std::to_string(getpid())) {
        Shell(Tmux() + " -f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
              " '" + command + "; echo EXIT=$?; sleep 600'");
    }
    ~TmuxScreen() { Shell(Tmux() + " kill-server 2>/dev/null"); }
    // The screen's lines; with `history` also those scrolled off it.
    std::vector<std::string> Lines(bool history = false) {
        std::vector<std::string> lines;
        std::istringstream in(Shell(Tmux() + " capture-pane -p -t 0" + (history ? " -S -" : "")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string Text(bool history = false) {
        std::string text;
        for (const std::string& line : Lines(history)) text += line + "\n";
        return text;
    }
    // Polls the screen (real time, bounded) until `done` holds for its lines.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (done(Lines())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Keys(const std::string& keys) { Shell(Tmux() + " send-keys -t 0 " + keys); }
    void Resize(int columns) { Shell(Tmux() + " resize-window -t 0 -x " + std::to_string(columns)); }

private:
    std::string Tmux() const { return "tmux -L " + socket_; }
    std::string socket_;
};

bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The last line that shows the bar, or empty.
std::string BarLine(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind("[#", 0) == 0 || it->rfind("[.", 0) == 0) return *it;
    return "";
}

size_t Columns(const std::string& utf8) {
    size_t count = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Every test here needs tmux: where everything must be there (CI, scripts/test), a missing one is
// a failure, elsewhere the tests are skipped.
class CliScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Shell("command -v tmux").empty()) return;
        if (SimulatedModem::ProgramsRequired()) FAIL() << "tmux is not installed (FENNWICK_REQUIRE_ALL or CI is set)";
        GTEST_SKIP() << "tmux is not installed";
    }
};

// The command that runs fennwick-cli with `arguments` against the modems of that ports folder and
// registry export, in an environment of the test's own.
std::string CliCommand(const ScratchFolder& payloadRoot, const std::string& portsDir, const std::string& registry,
                       const std::string& arguments) {
    std::string command = "env";
    for (const auto& [name, value] : RunEnvironment(payloadRoot)) command += " " + name + "=" + value;
    return command + " FENNWICK_PORTS_DIR=" + portsDir + " FENNWICK_REGISTRY=" + registry + " " + kCliProgram + " " +
           arguments;
}

// The words of the bar's line after its counter and clock ("[###...] 57/100  01:23  words").
std::string WordsOf(const std::string& bar) {
    const size_t clock = bar.find(':', bar.find("/100"));
    if (clock == std::string::npos || bar.size() < clock + 5) return "";
    return bar.substr(std::min(bar.size(), clock + 5));
}

std::set<std::string> WordSet(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> words;
    for (std::string word; in >> word;) words.insert(word);
    return words;
}

TEST_F(CliScreen, QuestionStaysAndTheBarFitsTheWidthTicksAndFollowsAResize) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    // A long pause at the header of loader.wrapped (archive id 3): nothing moves but the clock.
    sim.insert(sim.end(), {"--ack-delay-header", "4000:3"});
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    TmuxScreen screen(72, 40, CliCommand(payloadRoot, modem.PortsDir(), modem.RegistryFile(), "update"));

    ASSERT_TRUE(screen.WaitFor([](const auto& l) { return Has(l, "Start the update? [y/n]"); }, kRunLimitMs))
        << screen.Text();
    {
        const auto lines = screen.Lines();
        size_t at = 0;
        while (lines[at].find("Start the update? [y/n]") == std::string::npos) ++at;
        ASSERT_GT(at, 0u);
        EXPECT_EQ(lines[at].rfind("Start the update? [y/n]", 0), 0u) << "not on a line of its own: " << lines[at];
        // A port or status line the detection loop prints while the question waits goes above it.
        size_t above = at - 1;
        while (above > 0 && (lines[above].rfind("Status: ", 0) == 0 || lines[above].rfind("Port: ", 0) == 0)) --above;
        EXPECT_NE(lines[above].find("Modem ready on COM7 (software version "), std::string::npos) << screen.Text();
    }
    screen.Keys("y Enter");

    // The bar carries the phase and fits the width; its clock moves during the pause.
    std::string firstBar;
    ASSERT_TRUE(screen.WaitFor([&](const auto& l) {
        firstBar = BarLine(l);
        return firstBar.find("sending loader.wrapped 2/7") != std::string::npos;
    }, kRunLimitMs)) << screen.Text();
    EXPECT_LE(Columns(firstBar), 71u) << firstBar;
    ASSERT_TRUE(screen.WaitFor([&](const auto& l) {
        const std::string bar = BarLine(l);
        return !bar.empty() && bar.find("sending loader.wrapped 2/7") != std::string::npos && bar != firstBar;
    }, kRunLimitMs)) << "the bar's line did not move: " << firstBar;
    EXPECT_TRUE(Has(screen.Lines(), "Start the update? [y/n] y")) << screen.Text();

    // A narrower window: the bar is drawn again within the new width.
    screen.Resize(50);
    EXPECT_TRUE(screen.WaitFor([](const auto& l) {
        const std::string bar = BarLine(l);
        return !bar.empty() && Columns(bar) <= 49 && Columns(bar) >= 40;
    }, kRunLimitMs)) << screen.Text();

    ASSERT_TRUE(screen.WaitFor([](const auto& l) { return Has(l, "EXIT="); }, kRunLimitMs)) << screen.Text();
    const std::string text = screen.Text();
    EXPECT_NE(text.find("EXIT=0"), std::string::npos) << text;
    EXPECT_NE(text.find("Result: update passed in "), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    EXPECT_EQ(text.find("Dr\xc3\xbc" "cken Sie"), std::string::npos) << text;
    modem.Stop();
}

// A failed run at 60 columns: its bar's line is drawn a last time saying that it failed and where,
// whole within the width, rather than left as it stood.
TEST_F(CliScreen, AFailedRunEndsOnABarLineThatSaysSo) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), {"--error", "AT%PROG=*"});
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    TmuxScreen screen(60, 40, CliCommand(payloadRoot, modem.PortsDir(), modem.RegistryFile(), "update --yes"));
    ASSERT_TRUE(screen.WaitFor([](const auto& l) { return Has(l, "EXIT="); }, kRunLimitMs)) << screen.Text();
    const std::string text = screen.Text();
    EXPECT_NE(text.find("EXIT=6"), std::string::npos) << text;
    const std::string bar = BarLine(screen.Lines());
    EXPECT_NE(bar.find("  FAILED at programming nocd.iso"), std::string::npos) << text;
    // The counter is where the work got to, not the engine's closing value.
    EXPECT_EQ(bar.find("98/100"), std::string::npos) << bar;
    EXPECT_LE(Columns(bar), 59u) << bar;
    modem.Stop();
}

// A German locale: the form's German texts; the English words otherwise (the other tests).
TEST_F(CliScreen, GermanLocaleSpeaksGerman) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    Environment environment = RunEnvironment(payloadRoot);
    environment.push_back({"LC_MESSAGES", "de_DE.UTF-8"});
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes"}, environment, "", kRunLimitMs);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Suche das Modem (bis zu "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Das Update starten? [j/n] ja (--yes)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Ergebnis: Update erfolgreich !Es dauerte "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Dr\xc3\xbc" "cken Sie"), std::string::npos) << run.out;
    modem.Stop();
}

// A run stopped in the middle of a transfer (SIGTERM) ends on its bar's line saying where it
// stopped, not on the bar as it stood.
TEST_F(CliScreen, AStoppedRunEndsOnABarLineThatSaysSo) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), {"--ack-delay-ms", "6000:1"});  // the first block's acknowledgement held back
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    // The program in the foreground of the window, its process id where the test can read it.
    const std::string pidFile = payloadRoot.Path() + "/cli.pid";
    TmuxScreen screen(80, 40, "sh -c \"echo \\$\\$ > " + pidFile + "; exec " +
                                  CliCommand(payloadRoot, modem.PortsDir(), modem.RegistryFile(), "update --yes") + "\"");
    ASSERT_TRUE(WaitUntil([&] { return DataBlockArrived(modem); })) << screen.Text();
    long pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
    ASSERT_TRUE(screen.WaitFor([](const auto& l) { return Has(l, "EXIT="); }, kRunLimitMs)) << screen.Text();
    const std::string text = screen.Text();
    EXPECT_NE(text.find("EXIT=143"), std::string::npos) << text;
    const std::string bar = BarLine(screen.Lines());
    EXPECT_NE(bar.find("  stopped at sending nocd.iso"), std::string::npos) << text;
    EXPECT_EQ(bar.find("98/100"), std::string::npos) << bar;
    EXPECT_EQ(bar.find("stopping"), std::string::npos) << bar;
    EXPECT_LE(Columns(bar), 79u) << bar;
    modem.Stop();
}

// Through the pauses of the mode switches (the modem away for 4 s at each) at 60 columns, the live
// line fits whole, its bar keeps its width, and the expected silence is no news on it.
TEST_F(CliScreen, TheLiveLineThroughAModeSwitchsPauseAtSixtyColumns) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), {"--reenum-gap-ms", "4000"});
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    TmuxScreen screen(60, 40, CliCommand(payloadRoot, modem.PortsDir(), modem.RegistryFile(), "update --yes"));
    // The switches' words, and the file's name without its ending.
    const std::set<std::string> switchWords =
        WordSet("switching the modem to download mode switching the modem before productConfig.bin productConfig 7/7");
    std::vector<std::string> bars;         // every bar's line seen, in order
    std::set<std::string> pauseClocks;     // the clocks seen on the switch's line
    size_t barEnd = std::string::npos;     // where the first bar's "]" stands
    ASSERT_TRUE(screen.WaitFor([&](const auto& lines) {
        if (Has(lines, "EXIT=")) return true;
        const std::string bar = BarLine(lines);
        if (bar.empty()) return false;
        if (bars.empty() || bars.back() != bar) bars.push_back(bar);
        if (barEnd == std::string::npos) barEnd = bar.find(']');
        const std::string words = WordsOf(bar);
        if (words.rfind("switching", 0) == 0) {
            pauseClocks.insert(bar.substr(bar.find("/100") + 6, 5));
            // Shortened in whole words: every word one of the phase's.
            for (const std::string& word : WordSet(words)) {
                EXPECT_TRUE(switchWords.count(word)) << "a cut or foreign word: " << bar;
            }
            // The line does not run on to the next one.
            const auto at = std::find(lines.begin(), lines.end(), bar);
            if (at != lines.end() && at + 1 != lines.end()) {
                EXPECT_EQ(*(at + 1), "") << screen.Text();
            }
        }
        return false;
    }, kRunLimitMs)) << screen.Text();
    const std::string text = screen.Text();
    EXPECT_NE(text.find("EXIT=0"), std::string::npos) << text;
    // The clock moved on the switch's line for a few seconds of the pause.
    EXPECT_GE(pauseClocks.size(), 3u) << text;
    ASSERT_FALSE(bars.empty()) << text;
    for (const std::string& bar : bars) {
        EXPECT_LE(Columns(bar), 59u) << bar;
        EXPECT_EQ(bar.find(']'), barEnd) << bar;
        EXPECT_EQ(bar.find("no answer"), std::string::npos) << bar;
    }
    modem.Stop();
}

// Two simulated modems (COM5 and COM7) at places and with IMEIs of their own, sharing the first
// one's ports folder and registry export; `faults` for both.
::testing::AssertionResult StartTwoModems(std::vector<std::unique_ptr<SimulatedModem>>& modems,
                                          const std::vector<std::string>& faults) {
    const int coms[] = {5, 7};
    for (size_t k = 0; k < 2; ++k) {
        SimulatedModemOptions options;
        options.com = coms[k];
        options.arguments = kQuickSim;
        options.arguments.insert(options.arguments.end(),
                                 {"--instance", "USB\\VID_4B5E&PID_7A31&MI_00\\6&m" + std::to_string(k) + "&0&0000",
                                  "--location", "Port_#000" + std::to_string(k + 1) + ".Hub_#0001", "--imei",
                                  "35693803564380" + std::to_string(k + 1)});
        if (k > 0)
            options.arguments.insert(options.arguments.end(),
                                     {"--ports-dir", modems[0]->PortsDir(), "--registry", modems[0]->RegistryFile()});
        options.arguments.insert(options.arguments.end(), faults.begin(), faults.end());
        modems.push_back(std::make_unique<SimulatedModem>());
        if (!modems.back()->Start(options)) return ::testing::AssertionFailure() << modems.back()->LastError();
    }
    return ::testing::AssertionSuccess();
}

// The rows of update --all on the screen: the lines that show a counter.
std::vector<std::string> RowsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> rows;
    for (const std::string& line : lines)
        if (line.find("/100 ") != std::string::npos) rows.push_back(line);
    return rows;
}

// update --all at 60 columns: each modem's row fits, so the redraw in place keeps one line per
// modem (a wrapped row would leave copies of the rows down the screen).
TEST_F(CliScreen, EveryModemsRowFitsSixtyColumns) {
    ScratchFolder payloadRoot;
    std::vector<std::unique_ptr<SimulatedModem>> modems;
    ASSERT_TRUE(StartTwoModems(modems, {}));
    TmuxScreen screen(60, 40,
                      CliCommand(payloadRoot, modems[0]->PortsDir(), modems[0]->RegistryFile(), "update --all --yes"));
    size_t drawn = 0;  // screens seen with the rows on them
    ASSERT_TRUE(screen.WaitFor([&](const auto& lines) {
        const std::vector<std::string> rows = RowsOf(lines);
        if (!rows.empty()) {
            ++drawn;
            EXPECT_EQ(rows.size(), 2u) << screen.Text();
            for (const std::string& row : rows) EXPECT_LE(Columns(row), 59u) << row;
        }
        return Has(lines, "EXIT=");
    }, kRunLimitMs)) << screen.Text();
    const std::vector<std::string> lines = screen.Lines();
    const std::string text = screen.Text();
    EXPECT_NE(text.find("EXIT=0"), std::string::npos) << text;
    EXPECT_GT(drawn, 1u) << text;
    const std::vector<std::string> rows = RowsOf(lines);
    ASSERT_EQ(rows.size(), 2u) << text;
    EXPECT_EQ(rows[0].rfind("COM5 ", 0), 0u) << text;
    EXPECT_EQ(rows[1].rfind("COM7 ", 0), 0u) << text;
    for (const std::string& row : rows) {
        EXPECT_NE(row.find(" passed "), std::string::npos) << row;
        EXPECT_NE(row.find("100/100"), std::string::npos) << row;
        EXPECT_LE(Columns(row), 59u) << row;
    }
    for (size_t k = modems.size(); k-- > 0;) modems[k]->Stop();
}

// A run of several stopped by SIGTERM: the run's line that says so goes above the rows, which
// stay one per modem and end on where each stopped.
TEST_F(CliScreen, AStoppedRunOfSeveralSaysSoAboveItsRows) {
    ScratchFolder payloadRoot;
    std::vector<std::unique_ptr<SimulatedModem>> modems;
    ASSERT_TRUE(StartTwoModems(modems, {"--ack-delay-ms", "6000:1"}));  // in a transfer for a while
    const std::string pidFile = payloadRoot.Path() + "/cli.pid";
    TmuxScreen screen(60, 40, "sh -c \"echo \\$\\$ > " + pidFile + "; exec " +
                                  CliCommand(payloadRoot, modems[0]->PortsDir(), modems[0]->RegistryFile(),
                                             "update --all --yes --come-back-limit 10") + "\"");
    ASSERT_TRUE(WaitUntil([&] { return DataBlockArrived(*modems[0]) && DataBlockArrived(*modems[1]); })) << screen.Text();
    long pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
    ASSERT_TRUE(screen.WaitFor([](const auto& l) { return Has(l, "EXIT="); }, kRunLimitMs)) << screen.Text();
    const std::vector<std::string> lines = screen.Lines();
    const std::string text = screen.Text();
    EXPECT_NE(text.find("EXIT=143"), std::string::npos) << text;
    const std::vector<std::string> rows = RowsOf(lines);
    ASSERT_EQ(rows.size(), 2u) << text;
    size_t said = lines.size(), firstRow = lines.size();
    for (size_t k = 0; k < lines.size(); ++k) {
        if (lines[k] == "fennwick-cli: ended by SIGTERM; ending every update" && said == lines.size()) said = k;
        if (lines[k] == rows[0] && firstRow == lines.size()) firstRow = k;
    }
    ASSERT_LT(said, firstRow) << text;
    EXPECT_EQ(lines[firstRow + 1], rows[1]) << text;
    for (const std::string& row : rows) {
        EXPECT_NE(row.find(" stopped at sending"), std::string::npos) << row;
        EXPECT_EQ(row.find("98/100"), std::string::npos) << row;
        EXPECT_LE(Columns(row), 59u) << row;
    }
    for (size_t k = modems.size(); k-- > 0;) modems[k]->Stop();
}

// With a German locale the overview and the update verb's help are German on the screen.
TEST_F(CliScreen, GermanHelpOnTheScreen) {
    ScratchFolder payloadRoot;
    const std::string cli = std::string("env LC_ALL= LC_MESSAGES= LANG=de_DE.UTF-8 XDG_STATE_HOME=") +
                            payloadRoot.Path() + " " + kCliProgram;
    TmuxScreen screen(140, 50, cli + " --help; echo HELP=$?; " + cli + " update --help");
    ASSERT_TRUE(screen.WaitFor([](const auto& l) { return Has(l, "EXIT="); }, kRunLimitMs)) << screen.Text(true);
    const std::string text = screen.Text(true);
    EXPECT_NE(text.find("HELP=0"), std::string::npos) << text;
    EXPECT_NE(text.find("EXIT=0"), std::string::npos) << text;
    for (const char* german : {"Aufruf: fennwick-cli VERB [Optionen]", "Verben:", "Optionen:", "Exit-Codes:",
                               "Erneuert die Firmware eines USB-Datenkarten-Modems \xc3\xbc" "ber",
                               "Aufruf: fennwick-cli update ", "Sucht das Modem, pr\xc3\xbc" "ft seine Softwareversion"})
        EXPECT_NE(text.find(german), std::string::npos) << german << "\n" << text;
    for (const char* english : {"Usage:", "Verbs:", "Options:", "Exit codes:", "Finds the modem"})
        EXPECT_EQ(text.find(english), std::string::npos) << english << "\n" << text;
}

}  // namespace
}  // namespace fennwick::testing
