// DownloadFile against a scripted peer on a pseudo-terminal: the frames on the wire byte for byte,
// acknowledgements in pieces, header-block rejections, AT%LOAD retries, short files, the patience
// with a late acknowledgement, a hang-up and a cancellation during the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "common/clock.h"
#include "engine/block_transfer.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/serial_link.h"
#include "tests/engine/transfer_test_support.h"
#include "tests/engine/watched_clock.h"
#include "tests/support/engine_channels.h"
#include "tests/support/pseudo_terminal.h"

namespace fennwick {
namespace {

using testing::ArchiveLayout;
using testing::CapturingLogSink;
using testing::MakeArchive;
using testing::PseudoTerminal;
using testing::RecordingReceiver;
using testing::ScopedCurrentDirectory;
using testing::ScopedViewReceiver;
using testing::TempFolder;
using testing::WatchedClock;
using testing::WriteBytes;

constexpr int kPeerWaitMs = 5000;
const std::string kAccept = "\xAA\x01";

// The modem side of one transfer, played step by step on the pseudo-terminal's master: expect a
// command line or a frame of a known length, then answer with the given pieces. When a step is
// not met in time, the peer moves the tool's virtual clock on until the test ends, so that every
// wait of the tool runs out and the test fails instead of hanging.
class ScriptedLoader {
public:
    struct Step {
        std::string line;   // expected command line (with CR LF); empty for a frame
        size_t frameLength = 0;
        std::vector<std::string> reply;
        int gapMs = 0;      // real pause after each reply piece
        std::function<void()> beforeReply;  // run once the step was met, before the reply
    };

    ScriptedLoader(PseudoTerminal& pty, VirtualClock& clock) : pty_(pty), clock_(clock) {}
    ~ScriptedLoader() { Finish(); }

    void ExpectLine(std::string line, std::vector<std::string> reply) {
        steps_.push_back({std::move(line), 0, std::move(reply), 0, {}});
    }
    void ExpectFrame(size_t length, std::vector<std::string> reply, int gapMs = 0,
                     std::function<void()> beforeReply = {}) {
        steps_.push_back({"", length, std::move(reply), gapMs, std::move(beforeReply)});
    }
    void Start() { thread_ = std::thread([this] { Run(); }); }
    // Waits for the script to end; returns false when a step was not met.
    bool Finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return ok_;
    }
    const std::vector<std::string>& Received() const { return received_; }
    std::string Failure() const { return failure_; }

private:
    void Run() {
        for (const Step& step : steps_) {
            std::string got;
            if (!step.line.empty()) {
                got = pty_.ReadUntil(step.line, kPeerWaitMs);
                if (got != step.line) return Fail("expected " + Printable(step.line) + ", got " + Printable(got));
            } else {
                auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
                while (got.size() < step.frameLength && std::chrono::steady_clock::now() < deadline) {
                    got += pty_.Read(step.frameLength - got.size(), 100);
                }
                if (got.size() != step.frameLength) {
                    return Fail("frame of " + std::to_string(step.frameLength) + " bytes, got " +
                                std::to_string(got.size()));
                }
            }
            received_.push_back(got);
            if (step.beforeReply) step.beforeReply();
            for (const auto& piece : step.reply) {
                pty_.Write(piece);
                if (step.gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.gapMs));
            }
        }
        ok_ = true;
    }
    void Fail(std::string why) {
        failure_ = std::move(why);
        while (!done_) {
            clock_.Advance(1'000'000'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static std::string Printable(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            char hex[8];
            std::snprintf(hex, sizeof hex, c >= 32 && c < 127 ? "%c" : "\\x%02X", c);
            out += hex;
        }
        return out;
    }

    PseudoTerminal& pty_;
    VirtualClock& clock_;
    std::vector<Step> steps_;
    std::vector<std::string> received_;
    std::string failure_;
    std::atomic<bool> done_{false};
    bool ok_ = false;
    std::thread thread_;
};

uint16_t WordXor(const std::string& bytes) {
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum ^= static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    }
    return sum;
}

std::string WithChecksum(std::string frame) {
    uint16_t sum = WordXor(frame);
    frame += static_cast<char>(sum & 0xFF);
    frame += static_cast<char>(sum >> 8);
    return frame;
}

std::string HeaderFrame(const std::vector<uint8_t>& archive, size_t headerLength, uint16_t blockSize) {
    std::string frame = {'\xAA', '\x73', static_cast<char>(blockSize & 0xFF), static_cast<char>(blockSize >> 8)};
    frame.append(reinterpret_cast<const char*>(archive.data()), headerLength);
    return WithChecksum(frame);
}

std::string DataFrame(const std::vector<uint8_t>& archive, size_t offset, size_t count) {
    std::string frame = {'\xAA', '\x00'};
    frame.append(reinterpret_cast<const char*>(archive.data()) + offset, count);
    if (frame.size() % 2) frame += '\0';
    return WithChecksum(frame);
}

class BlockFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        ASSERT_NE(com_Open(0, pty_.SlavePath().c_str()), 0);
        Channel(0).logLevel = 2;
    }
    void TearDown() override { com_Close(0); }

    std::string Store(const std::vector<uint8_t>& bytes, const std::string& name) {
        std::string path = folder_.File(name);
        WriteBytes(path, bytes);
        return path;
    }
    // Runs DownloadFile on the archive; returns its result and leaves the file position in position.
    int Download(const std::string& path, long* position = nullptr) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        if (!file) return -1;
        int result = DownloadFile(0, file, path.c_str());
        if (position) *position = std::ftell(file);
        std::fclose(file);
        return result;
    }

    PseudoTerminal pty_;
    TempFolder folder_;
    ScopedCurrentDirectory inFolder_{folder_.Path()};
    WatchedClock clock_;
    ScopedClock scopedClock_{clock_};
    CapturingLogSink log_;
    RecordingReceiver receiver_;
    ScopedViewReceiver view_{receiver_};
    ScriptedLoader peer_{pty_, clock_};
};

TEST_F(BlockFramesTest, PayloadIsSentInFullBlocksAndARest) {
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 40000, .archiveId = 0});
    std::string path = Store(archive, "modem.wrapped");
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(4 + 32 + 2, {kAccept});
    for (size_t n : {16384u, 16384u, 7232u}) peer_.ExpectFrame(2 + n + 2, {kAccept});
    peer_.Start();

    long position = 0;
    EXPECT_EQ(Download(path, &position), 1);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    EXPECT_EQ(position, static_cast<long>(archive.size()));

    const auto& got = peer_.Received();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1], HeaderFrame(archive, 32, 16384));
    EXPECT_EQ(static_cast<uint8_t>(got[1][2]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(got[1][3]), 0x40);
    EXPECT_EQ(got[2], DataFrame(archive, 32, 16384));
    EXPECT_EQ(got[3], DataFrame(archive, 32 + 16384, 16384));
    EXPECT_EQ(got[4], DataFrame(archive, 32 + 32768, 7232));

    EXPECT_EQ(receiver_.ProgressValues(), (std::vector<int>{73, 79, 86}));
    EXPECT_EQ(log_.Out(), "\n\nLoading MDM archive [39 KB, SHA1/RSA]...\n 0%\r40%\r81%\r100%\n");
    EXPECT_EQ(log_.Err(), "");
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "log0.txt"));
}

TEST_F(BlockFramesTest, OddPayloadGetsAPadByteAndAcknowledgementsMayComeByteByByte) {
    auto archive = MakeArchive({.headerLength = 64, .payloadLength = 5, .archiveId = 7});
    std::string path = Store(archive, "mass_storage.wrapped");
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(4 + 64 + 2, {"\xAA", "\x01"}, 30);
    peer_.ExpectFrame(10, {"\xAA", "\x01"}, 30);
    peer_.Start();

    EXPECT_EQ(Download(path), 1);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    const auto& got = peer_.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], DataFrame(archive, 64, 5));
    EXPECT_EQ(got[2].size(), 10u);
    EXPECT_EQ(got[2][7], '\0');  // the pad byte, covered by the checksum
    EXPECT_EQ(receiver_.ProgressValues(), (std::vector<int>{90}));
    EXPECT_EQ(log_.Err(), "");
}

TEST_F(BlockFramesTest, EmptyPayloadSendsTheHeaderBlockOnly) {
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 0, .archiveId = 17});
    std::string path = Store(archive, "productConfig.bin");
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(4 + 32 + 2, {kAccept});
    peer_.Start();

    EXPECT_EQ(Download(path), 1);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    EXPECT_EQ(pty_.Read(1, 100), "");  // no data block follows
    EXPECT_TRUE(receiver_.ProgressValues().empty());
    EXPECT_EQ(log_.Out(), "\nTry to load archive with ID 17 [0 KB, SHA1/RSA]...\n100%\n");
}

TEST_F(BlockFramesTest, OddBlockSizeIsMadeEvenAndKept) {
    Channel(0).blockSize = 1001;
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 2500, .archiveId = 3});
    std::string path = Store(archive, "loader.wrapped");
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(38, {kAccept});
    for (size_t n : {1000u, 1000u, 500u}) peer_.ExpectFrame(2 + n + 2, {kAccept});
    peer_.Start();

    EXPECT_EQ(Download(path), 1);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    EXPECT_EQ(Channel(0).blockSize, 1000);
    const auto& got = peer_.Received();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1], HeaderFrame(archive, 32, 1000));
    EXPECT_EQ(got[4], DataFrame(archive, 32 + 2000, 500));
    EXPECT_EQ(receiver_.ProgressValues(), (std::vector<int>{60, 64, 68}));
}

TEST_F(BlockFramesTest, HeaderBlockIsResentAfterRejections) {
    struct Case {
        int rejections;
        int result;
    };
    for (Case c : {Case{2, 1}, Case{3, 0}}) {
        SCOPED_TRACE(c.rejections);
        log_.Clear();
        auto archive = MakeArchive({.headerLength = 32, .payloadLength = 100, .archiveId = 2});
        std::string path = Store(archive, "factory_tests.wrapped");
        ScriptedLoader peer(pty_, clock_);
        peer.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
        for (int i = 0; i < c.rejections; ++i) peer.ExpectFrame(38, {"\xAA\x05"});
        if (c.result == 1) {
            peer.ExpectFrame(38, {kAccept});
            peer.ExpectFrame(2 + 100 + 2, {kAccept});
        }
        peer.Start();
        EXPECT_EQ(Download(path), c.result);
        ASSERT_TRUE(peer.Finish()) << peer.Failure();
        for (int i = 1; i <= c.rejections; ++i) EXPECT_EQ(peer.Received()[i], HeaderFrame(archive, 32, 16384));
        if (c.result == 0) {
            EXPECT_EQ(log_.Err(), "\n#Error: block rejected [0xAA05]\n\n");
        } else {
            EXPECT_EQ(log_.Err(), "");
        }
        // Header-block rejections never go to the block-rejection log.
        EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "log0.txt"));
        EXPECT_EQ(pty_.Read(1, 50), "");
    }
}

TEST_F(BlockFramesTest, LoadCommandIsRetriedTwoSecondsApart) {
    struct Case {
        int refusals;
        int result;
        uint64_t sleptMs;
    };
    for (Case c : {Case{2, 1, 4000}, Case{6, 0, 10000}}) {
        SCOPED_TRACE(c.refusals);
        log_.Clear();
        uint64_t sleptBefore = clock_.SleptMs();
        auto archive = MakeArchive({.headerLength = 32, .payloadLength = 4, .archiveId = 1});
        std::string path = Store(archive, "secondary_boot.wrapped");
        ScriptedLoader peer(pty_, clock_);
        for (int i = 0; i < c.refusals; ++i) peer.ExpectLine("AT%LOAD\r\n", {"\r\nERROR\r\n"});
        if (c.result == 1) {
            peer.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
            peer.ExpectFrame(38, {kAccept});
            peer.ExpectFrame(8, {kAccept});
        }
        peer.Start();
        EXPECT_EQ(Download(path), c.result);
        ASSERT_TRUE(peer.Finish()) << peer.Failure();
        EXPECT_EQ(clock_.SleptMs() - sleptBefore, c.sleptMs);
        EXPECT_EQ(log_.Err(), c.result ? "" : "\n#Error: AT%LOAD command failed\n\n");
        EXPECT_EQ(pty_.Read(1, 50), "");  // no seventh attempt, no frame
    }
}

TEST_F(BlockFramesTest, BadHeaderStopsBeforeTheLoadCommand) {
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 100});
    archive[0] = 0x0B;
    std::string path = Store(archive, "modem.wrapped");
    EXPECT_EQ(Download(path), 0);
    EXPECT_EQ(log_.Err(), "\n#Error: incorrect archive tag [" + path + "] (not a wrapped file?)\n\n" +
                              "\n#Error: Bad file Header\n\n");
    EXPECT_EQ(pty_.Read(1, 50), "");
}

TEST_F(BlockFramesTest, FileThatEndsBeforeItsPayloadFailsWithoutSendingTheShortBlock) {
    // A header that checks out only with the 8 bytes after it: the header block then carries 40
    // bytes, and the file holds 8 bytes less than the payload length.
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 100, .archiveId = 0});
    testing::PutWord(archive, 0x18, 0x0BADF00D);
    uint32_t rest = 0;
    for (int offset = 0; offset < 0x18; offset += 4) rest ^= testing::GetWord(archive, offset);
    testing::PutWord(archive, 32, rest);
    testing::PutWord(archive, 36, 0);
    std::string path = Store(archive, "modem.wrapped");
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(4 + 40 + 2, {kAccept});
    peer_.Start();

    EXPECT_EQ(Download(path), 0);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    EXPECT_EQ(pty_.Read(1, 100), "");  // no data block went out
    EXPECT_EQ(log_.Err(), "\n#Error: file ends before its payload was sent [" + path +
                              "]: 92 of 100 bytes read\n\n");
}

// A modem may erase flash before it answers a header block, and may write the last data block before
// it answers that: the answer is waited for 90 s, measured on the virtual clock, which the peer
// moves on while the tool waits.
TEST_F(BlockFramesTest, LateAcknowledgementIsWaitedForUpToNinetySeconds) {
    struct Case {
        const char* what;
        bool lastDataBlock;   // else the header block
        uint64_t lateMs;
        bool answered;
        int result;
    };
    const Case cases[] = {
        {"header after 20 s", false, 20'000, true, 1},
        {"header after 89 s", false, 89'000, true, 1},
        {"last data block after 60 s", true, 60'000, true, 1},
        {"header never", false, 90'001, false, 0},
        {"last data block never", true, 90'001, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.Clear();
        auto archive = MakeArchive({.headerLength = 32, .payloadLength = 20000, .archiveId = 4});
        std::string path = Store(archive, "modem.wrapped");
        uint64_t waitedFrom = 0;
        auto late = [&] {
            waitedFrom = clock_.NowMs();
            EXPECT_TRUE(clock_.AdvanceWhileWatched(c.lateMs));
        };
        std::vector<std::string> answer;
        if (c.answered) answer = {kAccept};
        ScriptedLoader peer(pty_, clock_);
        peer.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
        if (c.lastDataBlock) {
            peer.ExpectFrame(38, {kAccept});
            peer.ExpectFrame(2 + 16384 + 2, {kAccept});
            peer.ExpectFrame(2 + 3616 + 2, answer, 0, late);
        } else {
            peer.ExpectFrame(38, answer, 0, late);
            if (c.answered) {
                peer.ExpectFrame(2 + 16384 + 2, {kAccept});
                peer.ExpectFrame(2 + 3616 + 2, {kAccept});
            }
        }
        peer.Start();
        EXPECT_EQ(Download(path), c.result);
        ASSERT_TRUE(peer.Finish()) << peer.Failure();
        if (c.answered) {
            EXPECT_EQ(log_.Err(), "");
        } else {
            EXPECT_EQ(log_.Err(), "\n#Error: no acknowledgement from the modem within 90000 ms\n\n");
            EXPECT_GE(clock_.NowMs() - waitedFrom, 90'000u);
        }
    }
}

// A port that reports a hang-up ends the wait for the acknowledgement at once: no virtual time
// passes, where a wait for the time limit would need 90 s of it.
TEST_F(BlockFramesTest, HangUpEndsTheWaitForTheAcknowledgementAtOnce) {
    testing::ClockWatchdog watchdog(clock_, 10000);
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 100, .archiveId = 1});
    std::string path = Store(archive, "loader.wrapped");
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(38, {}, 0, [&] { pty_.HangUp(); });
    peer_.Start();
    uint64_t start = clock_.NowMs();
    EXPECT_EQ(Download(path), 0);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(clock_.NowMs(), start);
    EXPECT_EQ(log_.Err(), "\n#Error: ReadFile, errno=" + std::string(std::strerror(EIO)) +
                              "\n\n#Error: com_Read 2 failed [" + std::strerror(EIO) + "]\n\n");
}

// A cancellation ends the wait for the acknowledgement within one read of the link.
TEST_F(BlockFramesTest, CancellationEndsTheWaitForTheAcknowledgement) {
    testing::ClockWatchdog watchdog(clock_, 10000);
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 40000, .archiveId = 1});
    std::string path = Store(archive, "loader.wrapped");
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(38, {kAccept});
    peer_.ExpectFrame(2 + 16384 + 2, {}, 0, [&] {
        // The tool is in its wait loop once it read the clock after the frame arrived.
        EXPECT_TRUE(clock_.WaitForReadingsAbove(clock_.Readings()));
        RequestCancel(0);
    });
    peer_.Start();
    EXPECT_EQ(Download(path), 0);
    ClearCancel(0);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(log_.Err(), "\n#Error: cancelled while waiting for the acknowledgement of a block\n\n");
    EXPECT_EQ(pty_.Read(1, 50), "");  // no further block went out
}

}  // namespace
}  // namespace fennwick
