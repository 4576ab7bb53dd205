// fennwick-cli --json for a failed update, natively and under Wine: every line is a JSON object in
// valid UTF-8, and the engine's trace lines, which it writes in GBK, arrive as the same texts in
// UTF-8.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t more = 0;
        uint32_t value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, value = lead & 0x07;
        } else {
            return false;
        }
        if (i + more >= text.size()) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = value << 6 | (next & 0x3F);
        }
        if ((more == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (more == 3 && (value < 0x10000 || value > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

TEST(CliJsonEngineText, IsUtf8Check) {
    EXPECT_TRUE(IsUtf8("plain \xe5\x88\x87 \xc3\xa4 \xf0\x9f\x98\x80"));
    EXPECT_FALSE(IsUtf8("\xc7\xd0\xbb\xbb"));   // GBK
    EXPECT_FALSE(IsUtf8("\xe5\x88"));           // cut short
    EXPECT_FALSE(IsUtf8("\xc0\xaf"));           // overlong
    EXPECT_FALSE(IsUtf8("\xed\xa0\x80"));       // surrogate
}

// The modem refuses every switch to download mode: the engine gives up after seven attempts and
// writes "切换到MODE 1失败!" (in GBK) to its error stream once; the run ends with 6.
TEST(CliJsonEngineText, FailedRunCarriesTheEnginesChineseTextsInUtf8) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> options = kQuickSim;
    options.insert(options.end(), {"--error", "AT%MODE=1"});
    ASSERT_TRUE(modem.Start(options, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run =
        RunProgram(kCliProgram, {"update", "--yes", "--json"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;

    EXPECT_TRUE(IsUtf8(run.out));
    EXPECT_EQ(run.out.find("\xc7\xd0\xbb\xbb"), std::string::npos);  // no GBK left
    const std::vector<SimTranscriptEntry> lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> engineErrors;
    for (const SimTranscriptEntry& line : lines) {
        EXPECT_FALSE(Member(line, "type").empty());
        if (Member(line, "type") == "log" && Member(line, "stream") == "err") engineErrors.push_back(Member(line, "text"));
    }
    const std::string modeOneFailed = "\xe5\x88\x87\xe6\x8d\xa2\xe5\x88\xb0MODE 1\xe5\xa4\xb1\xe8\xb4\xa5!";
    EXPECT_EQ(std::count(engineErrors.begin(), engineErrors.end(), modeOneFailed), 1) << run.out;
    const SimTranscriptEntry& last = lines.back();
    EXPECT_EQ(Member(last, "type"), "result");
    EXPECT_EQ(Member(last, "exit_code"), "6");
    EXPECT_EQ(Member(last, "outcome"), "failed");
    EXPECT_TRUE(IsUtf8(Member(last, "message")));
    // The first refusal closes the port, so one switch reached the modem; nothing was sent.
    const auto commands = modem.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT%MODE=1"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT%LOAD"), 0);
    EXPECT_TRUE(modem.Frames().empty());
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing
