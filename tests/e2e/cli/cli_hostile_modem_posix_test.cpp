// A hostile modem: its answers to ATI, AT+BIVN, AT+GMR and AT+GSN hold the sequences that clear the
// screen (ESC [ 2 J), set the window title (OSC 0) and the clipboard (OSC 52), a C1 CSI, and line
// breaks. fennwick-cli shows them as text: piped and on a terminal, `probe` and `update --all`
// write no control byte of the modem's to standard output, standard error or the log file, and no
// line of theirs; --json keeps the exact answers. The several-modem log and its --verbose trace
// hold the engine's GBK lines in UTF-8.
// A file's name with such controls is shown the same way by inspect.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/cli/cli_test_support.h"
#include "tests/support/file_contents.h"

namespace fennwick::testing {
namespace {

// 15 bytes, as an IMEI must be, with ESC [ 2 J and a line break in them.
const std::string kImei = "\x1b[2J\n3569380356";
const std::string kVersion = "\x1b]0;pwned\x07PLV_AT_BX470CAT14_V1.0.7\nFORGED VERSION LINE";
const std::string kFirmware = "\x1b]52;c;ZWNobyBwd25lZA==\x07\xc2\x9b" "2J\nFORGED FIRMWARE LINE";
// The same as the tool shows them.
const std::string kImeiShown = "\\x1b[2J\\n3569380356";
const std::string kVersionShown = "\\x1b]0;pwned\\x07PLV_AT_BX470CAT14_V1.0.7\\nFORGED VERSION LINE";
const std::string kFirmwareShown = "\\x1b]52;c;ZWNobyBwd25lZA==\\x07\\u009b2J\\nFORGED FIRMWARE LINE";

std::vector<std::string> HostileModem() {
    std::vector<std::string> options = kQuickSim;
    options.insert(options.end(), {"--imei", kImei, "--software-version", kVersion, "--firmware", kFirmware, "--reply",
                                   "ATI:\\r\\nBX470 \\x1b[2J\\x1b]52;c;ZWNobyBwd25lZA==\\x07\\x1b]0;pwned\\x07\\r\\n\\r\\nOK\\r\\n"});
    return options;
}

// The first control character of text that is not a line end (C0, DEL, C1 as UTF-8) or byte
// that is not UTF-8, described; empty when there is none. The tool's own cursor moves, when
// given, are taken out first.
std::string FirstControl(std::string text, const std::regex& own = std::regex("$^")) {
    text = std::regex_replace(text, own, "");
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        for (size_t k = 1; length != 0 && k < length; ++k)
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
        const bool c1 = c == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\n') || c == 0x7F || c1 || length == 0)
            return "byte " + std::to_string(c) + " at " + std::to_string(i) + " in: " + text.substr(i < 40 ? 0 : i - 40, 80);
        i += length;
    }
    return "";
}

bool HasLineStartingWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

TEST(CliHostileModem, ProbeShowsTheModemsAnswersAsText) {
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(HostileModem(), 7)) << modem.LastError();
    modem.ExportEnvironment();
    ScratchFolder payloadRoot;
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "piped");
        const ProgramResult run = terminal ? RunProgramOnTerminal(kCliProgram, {"probe"}, RunEnvironment(payloadRoot), "", 60000)
                                           : RunProgram(kCliProgram, {"probe"}, RunEnvironment(payloadRoot), "", 60000);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(FirstControl(run.out), "");
        EXPECT_EQ(FirstControl(run.err), "");
        // Four lines, each answer on its own one; then the probe's own four (mode, family, set, advice).
        const std::string answers = "Port:             COM7\nSoftware version: " + kVersionShown + "\nFirmware:         " +
                                    kFirmwareShown + "\nIMEI:             " + kImeiShown + "\n";
        EXPECT_EQ(run.out.substr(0, answers.size()), answers);
        const std::string own = run.out.substr(std::min(answers.size(), run.out.size()));
        EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 4) << own;
        EXPECT_EQ(own.rfind("Mode:             normal\nVersion family:   ", 0), 0u) << own;
    }
    // JSON keeps the exact answers (escaped as JSON).
    const ProgramResult json = RunProgram(kCliProgram, {"probe", "--json"}, RunEnvironment(payloadRoot), "", 60000);
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
    EXPECT_EQ(FirstControl(json.out), "");
    const auto lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;
    EXPECT_EQ(Member(lines[0], "imei"), kImei);
    EXPECT_EQ(Member(lines[0], "software_version"), kVersion);
    modem.Stop();
}

// The modem refuses the switch to download mode, so the update ends soon after the identity
// table and the start question, and the log file is written: it holds the engine's
// "切换到MODE 1失败!" (written in GBK) in UTF-8.
TEST(CliHostileModem, UpdateAllShowsItsIdentityAsTextInTheQuestionTheTableAndTheLog) {
    std::vector<std::string> options = HostileModem();
    options.insert(options.end(), {"--error", "AT%MODE=1", "--location", "Port_#0001.Hub_#0001"});
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(options, 5)) << modem.LastError();
    modem.ExportEnvironment();
    ScratchFolder payloadRoot;
    const std::string modeOneFailed = "\xe5\x88\x87\xe6\x8d\xa2\xe5\x88\xb0MODE 1\xe5\xa4\xb1\xe8\xb4\xa5!";
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "piped");
        const std::string log = payloadRoot.Path() + (terminal ? "/terminal.log" : "/piped.log");
        // --verbose: the engine's trace goes to standard error as well, headed by the modem's port.
        const std::vector<std::string> arguments = {"update", "--all", "--yes", "--verbose", "--log", log};
        const ProgramResult run = terminal ? RunProgramOnTerminal(kCliProgram, arguments, RunEnvironment(payloadRoot), "", kRunLimitMs)
                                           : RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", kRunLimitMs);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
        // On a terminal the modems' lines are redrawn in place: those cursor moves are the tool's own.
        EXPECT_EQ(FirstControl(run.out, std::regex("\x1b\\[2?K|\x1b\\[[0-9]+A")), "");
        EXPECT_EQ(FirstControl(run.err), "");
        EXPECT_NE(run.err.find(modeOneFailed), std::string::npos) << run.err;
        // The question and the table each give the modem one line; no answer starts a line of its own.
        EXPECT_NE(run.out.find("\n  COM5  IMEI " + kImeiShown + "  " + kVersionShown + "  at Port_#0001.Hub_#0001\n"),
                  std::string::npos)
            << run.out;
        EXPECT_TRUE(HasLineStartingWith(run.out, "COM5     " + kImeiShown + " failed")) << run.out;
        for (const char* forged : {"3569380356", "FORGED", "PLV_AT_BX470CAT14_V1.0.7\n"})
            EXPECT_FALSE(HasLineStartingWith(run.out, forged)) << forged << " in\n" << run.out;

        const std::string written = FileContents(log);
        ASSERT_FALSE(written.empty()) << run.out << run.err;
        EXPECT_EQ(FirstControl(written), "");
        EXPECT_NE(written.find("=== COM5  IMEI " + kImeiShown + "  at "), std::string::npos) << written;
        EXPECT_NE(written.find("\n" + modeOneFailed + "\n"), std::string::npos) << written;
        EXPECT_EQ(written.find("\xc7\xd0\xbb\xbb"), std::string::npos);  // no GBK left
    }
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing

namespace fennwick::testing {
namespace {

// A file's name is outside text too: inspect names it with its controls escaped.
TEST(CliHostileModem, InspectShowsAFileNameAsText) {
    ScratchFolder folder;
    const std::string name = "fw\x1b]0;pwned\x07\nFORGED.wrapped";
    WriteBytes(folder.Path() + "/" + name, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'});
    const ProgramResult run = RunProgram(kCliProgram, {"inspect", folder.Path() + "/" + name}, {}, "", 60000);
    EXPECT_EQ(run.exitCode, 10) << run.out << run.err;
    EXPECT_EQ(FirstControl(run.out), "");
    EXPECT_EQ(FirstControl(run.err), "");
    EXPECT_TRUE(HasLineStartingWith(run.out, folder.Path() + "/fw\\x1b]0;pwned\\x07\\nFORGED.wrapped: INVALID")) << run.out;
    EXPECT_FALSE(HasLineStartingWith(run.out, "FORGED")) << run.out;
}

}  // namespace
}  // namespace fennwick::testing
