// fennwick-cli on a real terminal: the program runs in a tmux window of a known size and the test
// reads the screen tmux keeps for it (what a person would see), not the bytes written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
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
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::istringstream in(Shell(Tmux() + " capture-pane -p -t 0"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string Text() {
        std::string text;
        for (const std::string& line : Lines()) text += line + "\n";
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

TEST(CliScreen, QuestionStaysAndTheBarFitsTheWidthTicksAndFollowsAResize) {
    if (Shell("command -v tmux").empty()) {
        // Where everything must be there (CI, scripts/test), a missing tmux is a failure.
        if (SimulatedModem::ProgramsRequired()) FAIL() << "tmux is not installed (FENNWICK_REQUIRE_ALL or CI is set)";
        GTEST_SKIP() << "tmux is not installed";
    }
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    // A long pause at the header of loader.wrapped (archive id 3): nothing moves but the clock.
    sim.insert(sim.end(), {"--ack-delay-header", "4000:3"});
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    std::string command = "env";
    for (const auto& [name, value] : RunEnvironment(payloadRoot)) command += " " + name + "=" + value;
    command += " FENNWICK_PORTS_DIR=" + modem.PortsDir() + " FENNWICK_REGISTRY=" + modem.RegistryFile() + " " +
               kCliProgram + " update";
    TmuxScreen screen(72, 40, command);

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
TEST(CliScreen, AFailedRunEndsOnABarLineThatSaysSo) {
    if (Shell("command -v tmux").empty()) {
        if (SimulatedModem::ProgramsRequired()) FAIL() << "tmux is not installed (FENNWICK_REQUIRE_ALL or CI is set)";
        GTEST_SKIP() << "tmux is not installed";
    }
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), {"--error", "AT%PROG=*"});
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    std::string command = "env";
    for (const auto& [name, value] : RunEnvironment(payloadRoot)) command += " " + name + "=" + value;
    command += " FENNWICK_PORTS_DIR=" + modem.PortsDir() + " FENNWICK_REGISTRY=" + modem.RegistryFile() + " " +
               kCliProgram + " update --yes";
    TmuxScreen screen(60, 40, command);
    ASSERT_TRUE(screen.WaitFor([](const auto& l) { return Has(l, "EXIT="); }, kRunLimitMs)) << screen.Text();
    const std::string text = screen.Text();
    EXPECT_NE(text.find("EXIT=6"), std::string::npos) << text;
    const std::string bar = BarLine(screen.Lines());
    EXPECT_NE(bar.find("  FAILED at programming nocd.iso"), std::string::npos) << text;
    EXPECT_LE(Columns(bar), 59u) << bar;
    modem.Stop();
}

// A German locale: the form's German texts; the English words otherwise (the other tests).
TEST(CliScreen, GermanLocaleSpeaksGerman) {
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

}  // namespace
}  // namespace fennwick::testing
