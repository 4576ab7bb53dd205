// Outside text made safe to show: the escapes of every kind of control a modem's answer or a file
// name may hold, the texts that stay as they are, the engine's trace as the log files hold it, and
// the same controls in JSON and through TerminalOutput's lines, questions and log file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/cli/output/json_line.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/output/terminal_output.h"
#include "app/cli/output/text_encoding.h"

namespace fennwick::cli {
namespace {

using namespace std::string_literals;

// A byte a terminal acts on: a C0 control or DEL, or the first byte of an encoded C1 control.
bool HoldsControl(const std::string& text, bool lineBreaksAllowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && lineBreaksAllowed) continue;
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

struct EscapeCase {
    const char* name;
    std::string in;
    std::string out;  // as a field (line breaks escaped)
};

const EscapeCase kCases[] = {
    {"empty", "", ""},
    {"version", "PLV_AT_BX470CAT14_V1.0.7", "PLV_AT_BX470CAT14_V1.0.7"},
    {"german", "Gr\xc3\xb6\xc3\x9f" "e \xc3\xa4ndern", "Gr\xc3\xb6\xc3\x9f" "e \xc3\xa4ndern"},
    {"chinese", "\xe5\x9b\xba\xe4\xbb\xb6\xe5\x8d\x87\xe7\xba\xa7", "\xe5\x9b\xba\xe4\xbb\xb6\xe5\x8d\x87\xe7\xba\xa7"},
    {"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
    {"window title (BEL)", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
    {"clipboard (OSC 52, ST)", "\x1b]52;c;ZWNobyBwd25lZA==\x1b\\", "\\x1b]52;c;ZWNobyBwd25lZA==\\x1b\\"},
    {"line break in an IMEI", "3569380\n3564380", "3569380\\n3564380"},
    {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
    {"NUL and DEL", "a\0b\x7f"s, "a\\x00b\\x7f"},
    {"C1 CSI as UTF-8", "\xc2\x9b" "2J", "\\u009b2J"},
    {"C1 OSC and ST as UTF-8", "\xc2\x9d" "0;x\xc2\x9c", "\\u009d0;x\\u009c"},
    {"raw C1 byte", "\x9b" "2J", "\\x9b2J"},
    {"bytes that are no UTF-8", "\xff\xfe" "A", "\\xff\\xfeA"},
    {"cut UTF-8 sequence", "\xe5\x9b", "\\xe5\\x9b"},
    {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"bidirectional override", "abc\xe2\x80\xae" "fed", "abc\\u202efed"},
    {"line separator", "a\xe2\x80\xa8" "b", "a\\u2028b"},
    {"backslashes stay", "USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b", "USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b"},
    {"no-break space and euro stay", "1\xc2\xa0\xe2\x82\xac", "1\xc2\xa0\xe2\x82\xac"},
};

TEST(EscapeControlsTest, ControlsBecomeVisibleEscapesAndPrintableTextStays) {
    for (const EscapeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string field = EscapeControls(c.in);
        EXPECT_EQ(field, c.out);
        EXPECT_FALSE(HoldsControl(field, false));
        EXPECT_TRUE(IsValidUtf8(field));
        EXPECT_EQ(EscapeControls(field), field) << "escaped text comes through a second time unchanged";
        // Kept lines: the same, but for the line breaks.
        std::string kept = c.out;
        for (size_t at = kept.find("\\n"); at != std::string::npos; at = kept.find("\\n", at + 1)) kept.replace(at, 2, "\n");
        EXPECT_EQ(EscapeControls(c.in, LineBreaks::kKeep), kept);
    }
}

TEST(EscapeControlsTest, JsonEscapesTheSameControlsAndComesThroughTheTerminalUnchanged) {
    for (const EscapeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string json = JsonLine().Text("text", c.in).Str();
        EXPECT_FALSE(HoldsControl(json, false)) << json;
        EXPECT_TRUE(IsValidUtf8(json));
        EXPECT_EQ(EscapeControls(json), json);
    }
    EXPECT_EQ(JsonQuote("\x1b[2J\n"), "\"\\u001b[2J\\n\"");
    EXPECT_EQ(JsonQuote("\xc2\x9b" "2J"), "\"\\u009b2J\"");
    EXPECT_EQ(JsonQuote("\xe2\x80\xae"), "\"\\u202e\"");
}

TEST(EscapeControlsTest, TheEngineTraceKeepsItsLinesAndTurnsGbkIntoUtf8) {
    // "固件升级成功" in GBK, the progress of a transfer, a quoted reply with a title sequence.
    const std::string trace = "\nLoading archive\n\xb9\xcc\xbc\xfe\xc9\xfd\xbc\xb6\xb3\xc9\xb9\xa6\n 10%\r 20%\r100%\n"
                              "reply [\x1b]0;pwned\x07]\n";
    EXPECT_EQ(EscapeEngineTrace(trace),
              "\nLoading archive\n\xe5\x9b\xba\xe4\xbb\xb6\xe5\x8d\x87\xe7\xba\xa7\xe6\x88\x90\xe5\x8a\x9f\n 10% 20%100%\n"
              "reply [\\x1b]0;pwned\\x07]\n");
    EXPECT_EQ(EscapeEngineText("\xb9\xcc\xbc\xfe"), "\xe5\x9b\xba\xe4\xbb\xb6");
}

std::string Captured(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// The last step of the output: whatever a caller hands it, a line, a question, an error or a
// trace line, neither the terminal nor the log file gets a control from it; the tool's own line
// breaks stay.
TEST(EscapeControlsTest, TerminalOutputShowsNoControlOfALineAQuestionOrTheTrace) {
    const std::string log = (std::filesystem::temp_directory_path() / ("fennwick-outside-text-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log")).string();
    std::filesystem::remove(log);
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "piped");
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        {
            TerminalOutput output({false, terminal, true}, out, err);
            std::string error;
            ASSERT_TRUE(output.OpenLog(log, error)) << error;
            output.Line("IMEI: \x1b[2J\x1b]52;c;ZWNobyBwd25lZA==\x07");
            output.Error("fennwick-cli: \x1b]0;title\x07");
            output.Ask("Update these modems?\n  IMEI \xc2\x9b" "2J\nStart? ");
            output.Ask("y\n");
            output.EndQuestion();
            output.Log(LogStream::Out, "reply [\x1b[2J]");
            output.Log(LogStream::Out, "\xb9\xcc\xbc\xfe");
        }
        const std::string shown = Captured(out), errors = Captured(err);
        // On a terminal the tool's own bar controls are there; the texts' are not.
        std::string texts = shown;
        for (size_t at; (at = texts.find("\r\033[K")) != std::string::npos;) texts.erase(at, 4);
        EXPECT_FALSE(HoldsControl(texts, true)) << shown;
        EXPECT_FALSE(HoldsControl(errors, true)) << errors;
        EXPECT_NE(shown.find("IMEI: \\x1b[2J\\x1b]52;c;ZWNobyBwd25lZA==\\x07\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Update these modems?\n  IMEI \\u009b2J\nStart? "), std::string::npos) << shown;
        EXPECT_NE(shown.find("  reply [\\x1b[2J]\n"), std::string::npos) << shown;  // -v: the trace live
        EXPECT_NE(errors.find("fennwick-cli: \\x1b]0;title\\x07\n"), std::string::npos) << errors;
        std::fclose(out);
        std::fclose(err);
    }
    std::string written;
    {
        std::ifstream file(log, std::ios::binary);  // closed before the file is removed (Windows)
        written.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(written, "reply [\\x1b[2J]\n\xe5\x9b\xba\xe4\xbb\xb6\nreply [\\x1b[2J]\n\xe5\x9b\xba\xe4\xbb\xb6\n");
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
}

}  // namespace
}  // namespace fennwick::cli
