// DownloadFile against a scripted peer on a pseudo-terminal: the frames on the wire byte for byte
// for a table of archive layouts, acknowledgements in pieces, header-block rejections, AT%LOAD
// retries, short files, the patience with a late acknowledgement, a write that stalls or fails in
// the middle of an archive, a hang-up and a cancellation during the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <sys/ioctl.h>
#include <termios.h>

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
using testing::ScratchFolder;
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
        bool eachPieceRead = false;  // each reply piece is read by the tool before the next goes out
        std::function<void()> beforeReply;  // run once the step was met, before the reply
    };

    ScriptedLoader(PseudoTerminal& pty, VirtualClock& clock) : pty_(pty), clock_(clock) {}
    ~ScriptedLoader() { Finish(); }

    void ExpectLine(std::string line, std::vector<std::string> reply) {
        steps_.push_back({std::move(line), 0, std::move(reply), false, {}});
    }
    void ExpectFrame(size_t length, std::vector<std::string> reply, bool eachPieceRead = false,
                     std::function<void()> beforeReply = {}) {
        steps_.push_back({"", length, std::move(reply), eachPieceRead, std::move(beforeReply)});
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
            for (size_t i = 0; i < step.reply.size(); ++i) {
                pty_.Write(step.reply[i]);
                if (step.eachPieceRead && i + 1 < step.reply.size() && !pty_.WaitUntilRead(kPeerWaitMs))
                    return Fail("reply piece " + std::to_string(i + 1) + " was not read");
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
    ScratchFolder folder_;
    ScopedCurrentDirectory inFolder_{folder_.Folder()};
    WatchedClock clock_;
    ScopedClock scopedClock_{clock_};
    CapturingLogSink log_;
    RecordingReceiver receiver_;
    ScopedViewReceiver view_{receiver_};
    ScriptedLoader peer_{pty_, clock_};
};

// One archive sent whole: AT%LOAD, the header block, then the payload in blocks of the channel's
// block size (made even) and a shorter rest, an odd rest padded with one zero byte that the
// checksum covers; the progress bands and the trace of the transfer.
struct LayoutCase {
    const char* name;
    ArchiveLayout layout;
    const char* fileName;
    int blockSizeBefore;           // the channel's block size before the transfer (0: as opened)
    int blockSizeSent;             // the block size the header block carries, and the channel keeps
    std::vector<size_t> dataSizes; // payload bytes of each data block
    std::vector<std::string> ack;  // each acknowledgement, in these pieces
    bool ackPiecesReadApart;       // each piece of an acknowledgement reaches the tool in a read of its own
    std::vector<int> progress;
    const char* logOut;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class BlockLayoutTest : public BlockFramesTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BlockLayoutTest, ArchiveGoesOutInFramesOfTheBlockSize) {
    const LayoutCase& c = GetParam();
    if (c.blockSizeBefore != 0) Channel(0).blockSize = c.blockSizeBefore;
    auto archive = MakeArchive(c.layout);
    std::string path = Store(archive, c.fileName);
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(4 + c.layout.headerLength + 2, c.ack, c.ackPiecesReadApart);
    for (size_t n : c.dataSizes) peer_.ExpectFrame(2 + n + n % 2 + 2, c.ack, c.ackPiecesReadApart);
    peer_.Start();

    long position = 0;
    EXPECT_EQ(Download(path, &position), 1);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    EXPECT_EQ(position, static_cast<long>(archive.size()));
    EXPECT_EQ(pty_.Read(1, 100), "");  // nothing follows the last block
    EXPECT_EQ(Channel(0).blockSize, c.blockSizeSent);

    const auto& got = peer_.Received();
    ASSERT_EQ(got.size(), 2 + c.dataSizes.size());
    EXPECT_EQ(got[1], HeaderFrame(archive, c.layout.headerLength, static_cast<uint16_t>(c.blockSizeSent)));
    EXPECT_EQ(static_cast<uint8_t>(got[1][2]), c.blockSizeSent & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(got[1][3]), c.blockSizeSent >> 8);
    size_t offset = c.layout.headerLength;
    for (size_t i = 0; i < c.dataSizes.size(); ++i) {
        const size_t n = c.dataSizes[i];
        EXPECT_EQ(got[2 + i], DataFrame(archive, offset, n)) << "block " << i + 1;
        if (n % 2) {
            EXPECT_EQ(got[2 + i][2 + n], '\0') << "the pad byte";
        }
        offset += n;
    }
    EXPECT_EQ(offset, archive.size());

    EXPECT_EQ(receiver_.ProgressValues(), c.progress);
    EXPECT_EQ(log_.Out(), c.logOut);
    EXPECT_EQ(log_.Err(), "");
    EXPECT_FALSE(std::filesystem::exists(folder_.Folder() / "log0.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BlockLayoutTest,
    ::testing::Values(
        LayoutCase{"FullBlocksAndARest", {.headerLength = 32, .payloadLength = 40000, .archiveId = 0}, "modem.wrapped",
                   0, 16384, {16384, 16384, 7232}, {kAccept}, false, {73, 79, 86},
                   "\n\nLoading MDM archive [39 KB, SHA1/RSA]...\n 0%\r40%\r81%\r100%\n"},
        // The acknowledgements come byte by byte.
        LayoutCase{"OddPayloadGetsAPadByte", {.headerLength = 64, .payloadLength = 5, .archiveId = 7},
                   "mass_storage.wrapped", 0, 16384, {5}, {"\xAA", "\x01"}, true, {90},
                   "\n\nLoading MASS archive [0 KB, SHA1/RSA]...\n 0%\r100%\n"},
        LayoutCase{"EmptyPayloadSendsTheHeaderBlockOnly", {.headerLength = 32, .payloadLength = 0, .archiveId = 17},
                   "productConfig.bin", 0, 16384, {}, {kAccept}, false, {},
                   "\nTry to load archive with ID 17 [0 KB, SHA1/RSA]...\n100%\n"},
        LayoutCase{"OddBlockSizeIsMadeEvenAndKept", {.headerLength = 32, .payloadLength = 2500, .archiveId = 3},
                   "loader.wrapped", 1001, 1000, {1000, 1000, 500}, {kAccept}, false, {60, 64, 68},
                   "\n\nLoading LDR archive [2 KB, SHA1/RSA]...\n 0%\r40%\r80%\r100%\n"}),
    [](const auto& info) { return std::string(info.param.name); });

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
        EXPECT_FALSE(std::filesystem::exists(folder_.Folder() / "log0.txt"));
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
            peer.ExpectFrame(2 + 3616 + 2, answer, false, late);
        } else {
            peer.ExpectFrame(38, answer, false, late);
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
    peer_.ExpectFrame(38, {}, false, [&] { pty_.HangUp(); });
    peer_.Start();
    uint64_t start = clock_.NowMs();
    EXPECT_EQ(Download(path), 0);
    ASSERT_TRUE(peer_.Finish()) << peer_.Failure();
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(clock_.NowMs(), start);
    EXPECT_EQ(log_.Err(), "\n#Error: ReadFile, errno=" + std::string(std::strerror(EIO)) +
                              "\n\n#Error: com_Read 2 failed [" + std::strerror(EIO) + "]\n\n");
}

// A data block whose write stops in the middle of an archive: the terminal takes no more output
// (its output is suspended, as a modem holding CTS low would do). Either nothing moves, and the
// transfer ends once no byte went out for 5 s of the tool's clock (not a moment earlier), or the
// device goes away under the waiting write, which then fails at once. Either way the block is
// not sent in part and nothing follows it.
TEST_F(BlockFramesTest, WriteThatStallsOrFailsInTheMiddleOfATransferEndsIt) {
    struct Case {
        const char* what;
        bool hangUp;  // else the write stalls until the limit
        const char* error;
    };
    const std::string eio = std::strerror(EIO);
    const Case cases[] = {
        {"stalls", false, "\n#Error: the modem took no data for 5000 ms, 16388 bytes unsent\n\n"},
        {"fails", true, ""},
    };
    const std::string failed =
        "\n#Error: WriteFile, errno=" + eio + "\n\n#Error: com_Write 16388 failed [" + eio + "]\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PseudoTerminal pty;
        com_Close(0);
        ASSERT_NE(com_Open(0, pty.SlavePath().c_str()), 0);
        const int port = static_cast<int>(Channel(0).portHandle);
        log_.Clear();
        const size_t progressBefore = receiver_.ProgressValues().size();
        testing::ClockWatchdog watchdog(clock_, 20000);
        auto archive = MakeArchive({.headerLength = 32, .payloadLength = 40000, .archiveId = 0});
        std::string path = Store(archive, "modem.wrapped");
        ScriptedLoader peer(pty, clock_);
        peer.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
        peer.ExpectFrame(38, {kAccept});
        // The first data block goes out whole; before it is acknowledged, output is suspended.
        // (One descriptor of the terminal suspends its output for all.)
        peer.ExpectFrame(2 + 16384 + 2, {kAccept}, false, [port] { ASSERT_EQ(tcflow(port, TCOOFF), 0); });
        peer.Start();
        std::future<int> result = std::async(std::launch::async, [&] { return Download(path); });
        ASSERT_TRUE(peer.Finish()) << peer.Failure();
        // The tool posts the second block's progress once the first block was acknowledged, just
        // before it writes the second block; from then on it is in that write.
        const auto secondBlockAnnounced = [&] { return receiver_.ProgressValues().size() >= progressBefore + 2; };
        for (int i = 0; i < 10000 && !secondBlockAnnounced(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(secondBlockAnnounced());
        if (c.hangUp) {
            pty.HangUp();
        } else {
            // At the limit the write still waits; one millisecond more ends it.
            EXPECT_TRUE(clock_.AdvanceWhileWatched(5000));
            EXPECT_NE(result.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
            EXPECT_TRUE(clock_.AdvanceWhileWatched(1));
        }
        EXPECT_EQ(result.get(), 0);
        EXPECT_FALSE(watchdog.Fired());
        EXPECT_EQ(log_.Err(), c.hangUp ? failed : c.error);
        const std::vector<int> progress = receiver_.ProgressValues();
        EXPECT_EQ(std::vector<int>(progress.begin() + static_cast<long>(progressBefore), progress.end()),
                  (std::vector<int>{73, 79}));
        if (!c.hangUp) {
            ASSERT_EQ(tcflow(port, TCOON), 0);
            EXPECT_EQ(pty.Read(1, 100), "");  // no byte of the second block was taken
        }
        com_Close(0);
    }
}

// A cancellation ends the wait for the acknowledgement within one read of the link.
TEST_F(BlockFramesTest, CancellationEndsTheWaitForTheAcknowledgement) {
    testing::ClockWatchdog watchdog(clock_, 10000);
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 40000, .archiveId = 1});
    std::string path = Store(archive, "loader.wrapped");
    peer_.ExpectLine("AT%LOAD\r\n", {"\r\nOK\r\n"});
    peer_.ExpectFrame(38, {kAccept});
    peer_.ExpectFrame(2 + 16384 + 2, {}, false, [&] {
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
