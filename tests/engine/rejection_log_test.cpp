#include "engine/rejection_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/channel_context.h"
#include "tests/engine/transfer_test_support.h"
#include "tests/support/engine_channels.h"

namespace fennwick {
namespace {

using testing::CapturingLogSink;
using testing::FileText;
using testing::ScopedCurrentDirectory;
using testing::ScratchFolder;

// A row that stops before sixteen positions has these nine tabs ahead of the one tab that parts
// the sent half from the received half; a full row has only that one tab.
constexpr const char kNineTabs[] = "\t\t\t\t\t\t\t\t\t";

// The dump of a frame through a temporary file.
std::string Dump(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& received) {
    ScratchFolder folder;
    std::string path = folder.File("dump.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    WriteRejectionDump(file, sent.data(), sent.size(), received.data(), received.size());
    std::fclose(file);
    return FileText(path);
}

std::vector<uint8_t> Sequence(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

TEST(RejectionDump, SixteenByteFrameGivesAFullRowAndAnEmptyOne) {
    auto sent = Sequence(16, 0xA0);
    auto received = sent;
    // A byte that differs is followed by '+' instead of a space, in both halves. Here that happens
    // at positions 3 and 15.
    received[3] = 0x00;
    received[15] = 0x5F;
    std::string expected =
        "A0 A1 A2 A3+A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF+\t"
        "A0 A1 A2 00+A4 A5 A6 A7 A8 A9 AA AB AC AD AE 5F+\n";
    // Sixteen bytes fill the first row exactly, so the dump still ends with a short row, one that
    // holds no bytes.
    expected += std::string(kNineTabs) + "\t\n\n";
    expected += "\n";
    EXPECT_EQ(Dump(sent, received), expected);
}

TEST(RejectionDump, ShortFrameEndsInTheFirstRowAndMissingBytesCountAsZero) {
    // Five bytes sent; the modem sent back two, so positions 2..4 compare against zero.
    std::vector<uint8_t> sent = {0xAA, 0x00, 0x00, 0x07, 0x01};
    std::vector<uint8_t> received = {0xAA, 0x02};
    std::string expected = "AA 00+00 07+01+" + std::string(kNineTabs) + "\tAA 02+00 00+00+\n\n\n";
    EXPECT_EQ(Dump(sent, received), expected);
}

TEST(RejectionDump, LongFrameHasOneRowPerSixteenBytes) {
    // 37 = 16 + 16 + 5, and the bytes run from 0x10 to 0x34. None is zero, so against an empty
    // answer every position is marked.
    auto sent = Sequence(37, 0x10);
    std::string dump = Dump(sent, {});
    // Rows 0 and 1 full, row 2 with five positions, then the final empty line.
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
        rows.push_back(dump.substr(start, end - start));
    }
    ASSERT_EQ(rows.size(), 5u) << dump;
    EXPECT_EQ(rows[0].substr(0, 6), "10+11+");
    EXPECT_EQ(rows[1].substr(0, 3), "20+");
    EXPECT_EQ(rows[2], "30+31+32+33+34+" + std::string(kNineTabs) + "\t00+00+00+00+00+");
    EXPECT_EQ(rows[3], "");
    EXPECT_EQ(rows[4], "");
    // Each byte takes three characters, so a full row has 48 + 1 + 48 = 97.
    EXPECT_EQ(rows[0].size(), 16u * 3 + 1 + 16u * 3);
}

class RejectionLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        for (int channel = 0; channel < kChannelCount; ++channel) Channel(channel).logLevel = 2;
    }
    ScratchFolder folder_;
    ScopedCurrentDirectory inFolder_{folder_.Folder()};
    CapturingLogSink log_;
};

TEST_F(RejectionLogTest, TwoRejectionsOfABlockGiveTwoEntries) {
    auto frame = Sequence(16, 0x00);
    std::vector<uint8_t> trail = frame;
    {
        RejectionLog log(0);
        EXPECT_FALSE(log.IsOpen());
        log.RecordRejection(3, 0, 0xAA, 0x02);
        EXPECT_TRUE(log.IsOpen());
        log.WriteDump(frame.data(), frame.size(), trail.data(), trail.size());
        log.RecordRejection(3, 1, 0x0B, 0xC4);
        log.WriteDump(frame.data(), frame.size(), trail.data(), 0);
    }
    std::string text = FileText((folder_.Folder() / "log0.txt").string());
    std::string firstDump = Dump(frame, trail);
    std::string secondDump = Dump(frame, {});
    EXPECT_EQ(text, "BLOCK 3 REJECTED [TRY NB 0 - STATUS= 0xAA02]\n" + firstDump +
                        "BLOCK 3 REJECTED [TRY NB 1 - STATUS= 0x0BC4]\n" + secondDump);
    EXPECT_EQ(log_.Out(), "Opening [log0.txt] file ... Ok\n");
    EXPECT_EQ(log_.Err(), "");
}

TEST_F(RejectionLogTest, FileIsNamedAfterTheChannelAndTruncatedByTheNextDownload) {
    {
        RejectionLog log(11);
        log.RecordRejection(1, 0, 0xAA, 0x03);
        log.RecordRejection(1, 1, 0xAA, 0x03);
    }
    {
        RejectionLog log(11);
        log.RecordRejection(7, 2, 0xAA, 0x02);
        log.Close();
        log.RecordRejection(8, 0, 0xAA, 0x02);  // closed for the rest of this download
        EXPECT_FALSE(log.IsOpen());
    }
    EXPECT_EQ(FileText((folder_.Folder() / "log11.txt").string()), "BLOCK 7 REJECTED [TRY NB 2 - STATUS= 0xAA02]\n");
}

TEST_F(RejectionLogTest, FileThatCannotBeCreatedIsReportedOnce) {
    std::filesystem::create_directory(folder_.Folder() / "log0.txt");  // a folder in the file's place
    RejectionLog log(0);
    auto frame = Sequence(4, 1);
    log.RecordRejection(1, 0, 0xAA, 0x02);
    log.WriteDump(frame.data(), frame.size(), frame.data(), frame.size());
    log.RecordRejection(1, 1, 0xAA, 0x02);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log_.Out(), "Opening [log0.txt] file ... ");
    std::string err = log_.Err();
    EXPECT_EQ(err.rfind("warning: failed to open [log0.txt] file, errno=", 0), 0u) << err;
    EXPECT_EQ(err.find("warning", 1), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
}

}  // namespace
}  // namespace fennwick
