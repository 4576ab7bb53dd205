// DownloadFile against the simulated modem through the engine's real serial link: a clean
// transfer that leaves the modem holding exactly the payload, rejected blocks and the
// block-rejection log, the 300 ms rule, a modem that goes silent or leaves the bus, a modem that
// answers a header block only after 20 s (flash erased first), and the progress values posted for
// three files of the set. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/clock.h"
#include "engine/at_exchange.h"
#include "engine/block_transfer.h"
#include "engine/channel_context.h"
#include "engine/channel_run.h"
#include "engine/modem_progress.h"
#include "engine/rejection_log.h"
#include "engine/serial_link.h"
#include "tests/engine/generated_set.h"
#include "tests/engine/transfer_test_support.h"
#include "tests/engine/watched_clock.h"
#include "tests/support/engine_channels.h"
#include "tests/support/modem_sim_fixture.h"

namespace fennwick {
namespace {

using testing::ArchiveLayout;
using testing::CapturingLogSink;
using testing::MakeArchive;
using testing::FileText;
using testing::RecordingReceiver;
using testing::ScopedCurrentDirectory;
using testing::ScopedViewReceiver;
using testing::ScratchFolder;
using testing::WriteBytes;

constexpr int kCom = 6;
constexpr const char kRateTooLow[] =
    "\xca\xd5\xb7\xa2\xca\xfd\xbe\xdd\xcb\xd9\xc2\xca\xb5\xcd\xa3\xac\xce\xde\xb7\xa8\xbc\xcc\xd0\xf8";

// Real time, sped up: one real millisecond reads as `factor` milliseconds on the tick and the
// wall clock. A modem that answers 50 ms late is then 500 ms late for the tool.
class FastForwardClock : public Clock {
public:
    explicit FastForwardClock(int factor) : factor_(factor), start_(std::chrono::steady_clock::now()) {}
    int64_t WallSeconds() override { return static_cast<int64_t>(ElapsedMs() / 1000); }
    uint32_t TickMs() override { return static_cast<uint32_t>(1'000'000 + ElapsedMs()); }
    void SleepMs(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / factor_));
    }

private:
    uint64_t ElapsedMs() const {
        auto real = std::chrono::steady_clock::now() - start_;
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(real).count()) * factor_;
    }
    int factor_;
    std::chrono::steady_clock::time_point start_;
};

class TransferWithModemTest : public ::testing::Test {
protected:
    void SetUp() override { ResetChannelsForTesting(); }
    void TearDown() override {
        com_Close(0);
        modem_.Stop();
    }

    // Starts the modem in download mode with the given faults and opens the link to it.
    void StartModem(std::vector<std::string> faults = {}) {
        SimulatedModemOptions options;
        options.arguments = {"--mode", "1"};
        options.arguments.insert(options.arguments.end(), faults.begin(), faults.end());
        options.com = kCom;
        options.registry = false;
        ASSERT_TRUE(modem_.Start(options)) << modem_.LastError();
        modem_.ExportEnvironment();
        ASSERT_NE(com_Open(0, modem_.ComName().c_str()), 0);
        Channel(0).logLevel = 2;
    }

    std::string Store(const std::vector<uint8_t>& bytes, const std::string& name) {
        std::string path = folder_.File(name);
        WriteBytes(path, bytes);
        return path;
    }

    int Download(const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        if (!file) return -1;
        int result = DownloadFile(0, file, path.c_str());
        std::fclose(file);
        return result;
    }

    // Has the modem program what it received and returns what it stored for the archive id.
    std::vector<uint8_t> Programmed(uint32_t archiveId) {
        EXPECT_EQ(SendAtCommand(0, "AT%%PROG=%d\r\n", 2), 1);
        EXPECT_TRUE(modem_.WaitForEvent("programmed", 10000, ++programmed_));
        return modem_.StoredPayload(archiveId).value_or(std::vector<uint8_t>{});
    }

    std::vector<SimTranscriptEntry> DataFrames() const {
        std::vector<SimTranscriptEntry> frames;
        for (const auto& frame : modem_.Frames()) {
            if (frame.frame == "data") frames.push_back(frame);
        }
        return frames;
    }

    std::string LogFile() const { return (folder_.Folder() / "log0.txt").string(); }

    ScratchFolder folder_;
    ScopedCurrentDirectory inFolder_{folder_.Folder()};
    SimulatedModem modem_;
    size_t programmed_ = 0;
    CapturingLogSink log_;
    RecordingReceiver receiver_;
    ScopedViewReceiver view_{receiver_};
};

TEST_F(TransferWithModemTest, CleanTransferLeavesTheModemHoldingExactlyThePayload) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    StartModem();
    auto archive = MakeArchive({.headerLength = 64, .payloadLength = 3 * 16384 + 1001, .archiveId = 0});
    std::string path = Store(archive, "modem.wrapped");

    const uint64_t progressBefore = ModemProgress(0);
    EXPECT_EQ(Download(path), 1);
    EXPECT_EQ(log_.Err(), "");
    auto frames = modem_.Frames();
    ASSERT_EQ(frames.size(), 5u);
    // Each acknowledgement is a sign of life (besides the lines of the AT%LOAD exchange).
    EXPECT_GE(ModemProgress(0) - progressBefore, frames.size());
    EXPECT_EQ(frames[0].frame, "header");
    EXPECT_EQ(frames[0].payloadLength, 3 * 16384 + 1001);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].block, static_cast<int64_t>(i));
        EXPECT_EQ(frames[i].status, "AA01");
    }
    EXPECT_EQ(frames[4].size, 1001);
    EXPECT_EQ(Programmed(0), std::vector<uint8_t>(archive.begin() + 64, archive.end()));
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(TransferWithModemTest, BlockRejectedTwiceThenAcceptedIsLoggedTwice) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    // The modem rejects data block 2 twice and sends three bytes after each rejection.
    StartModem({"--reject-block", "2:2:AA02:\\xAA\\x00\\x99"});
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 40000, .archiveId = 3});
    std::string path = Store(archive, "loader.wrapped");

    EXPECT_EQ(Download(path), 1);
    EXPECT_EQ(log_.Err(), "");
    EXPECT_NE(log_.Out().find("Opening [log0.txt] file ... Ok\n"), std::string::npos) << log_.Out();

    auto data = DataFrames();
    ASSERT_EQ(data.size(), 5u);  // 1, 2 (rejected), 2 (rejected), 2, 3
    EXPECT_EQ(data[1].block, 2);
    EXPECT_EQ(data[1].status, "AA02");
    EXPECT_EQ(data[2].status, "AA02");
    EXPECT_EQ(data[3].status, "AA01");

    // Each rejection is logged with a dump of the frame sent against the three bytes that came
    // back (the dump's layout is pinned byte for byte by the rejection log's own tests).
    const std::string log = FileText(LogFile());
    const std::string firstLine = "BLOCK 2 REJECTED [TRY NB 0 - STATUS= 0xAA02]\n";
    const std::string secondLine = "BLOCK 2 REJECTED [TRY NB 1 - STATUS= 0xAA02]\n";
    ASSERT_EQ(log.rfind(firstLine, 0), 0u) << log.substr(0, 200);
    const size_t second = log.find(secondLine);
    ASSERT_NE(second, std::string::npos);
    const std::string dump = log.substr(firstLine.size(), second - firstLine.size());
    EXPECT_EQ(log.substr(second + secondLine.size()), dump);  // the same frame and trail both times
    // Frame of block 2: AA 00, then payload bytes 16384.. of the archive; the modem sent AA 00 99.
    const uint8_t third = archive[32 + 16384], fourth = archive[32 + 16385];
    char sentStart[16];
    std::snprintf(sentStart, sizeof sentStart, "AA 00 %02X%c%02X%c", third, third == 0x99 ? ' ' : '+', fourth,
                  fourth == 0 ? ' ' : '+');
    EXPECT_EQ(dump.substr(0, 12), sentStart);
    const std::string firstRow = dump.substr(0, dump.find('\n'));
    EXPECT_EQ(firstRow.substr(firstRow.find('\t') + 1, 9), "AA 00 99" + std::string(third == 0x99 ? " " : "+"));
    // 16388 bytes sent: 1025 rows of at most sixteen.
    EXPECT_GE(std::count(dump.begin(), dump.end(), '\n'), 1025) << dump.size();
    EXPECT_EQ(Programmed(3), std::vector<uint8_t>(archive.begin() + 32, archive.end()));
}

TEST_F(TransferWithModemTest, ThirdRejectionOfABlockEndsTheTransfer) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    StartModem({"--reject-block", "1:3:AB0F"});
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 20000, .archiveId = 2});
    std::string path = Store(archive, "factory_tests.wrapped");

    EXPECT_EQ(Download(path), 0);
    EXPECT_EQ(log_.Err(), "\n#Error: block rejected 3 times. See log.txt.\n\n");
    auto data = DataFrames();
    ASSERT_EQ(data.size(), 3u);
    for (const auto& frame : data) {
        EXPECT_EQ(frame.block, 1);
        EXPECT_EQ(frame.status, "AB0F");
    }
    std::string log = FileText(LogFile());
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string line = "BLOCK 1 REJECTED [TRY NB " + std::to_string(attempt) + " - STATUS= 0xAB0F]\n";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // The log was closed: it can be removed at once (Windows refuses to remove an open file).
    EXPECT_TRUE(std::filesystem::remove(LogFile()));
}

// A modem that acknowledges each block after 500 ms (of the tool's time) breaks the 300 ms rule:
// the second block may not start any more. The same modem passes on a channel whose limit between
// block starts is wider.
// What the run's report says of a transfer, from the engine's own paths: the block whose rejections
// ended it, a refused AT%LOAD, whether any block went out, whether the rejection log was written.
struct TransferReportCase {
    const char* name;
    std::vector<std::string> faults;
    int result;
    int rejectedBlock;
    int rejections;
    bool firmwareSent;
    bool loadRefused;
    bool logWritten;
};

void PrintTo(const TransferReportCase& c, std::ostream* os) { *os << c.name; }

class TransferReportTest : public TransferWithModemTest, public ::testing::WithParamInterface<TransferReportCase> {};

TEST_P(TransferReportTest, NamesWhatEndedTheTransfer) {
    const TransferReportCase& c = GetParam();
    VirtualClock clock;
    ScopedClock scoped(clock);
    StartModem(c.faults);
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 40000, .archiveId = 3});
    std::string path = Store(archive, "loader.wrapped");
    {
        ChannelRunScope run(0);
        EXPECT_EQ(Download(path), c.result) << log_.Err();
        run.SetResult(c.result);
    }
    const UpdateReport report = LastUpdateReport(0);
    EXPECT_EQ(report.result, c.result);
    EXPECT_EQ(report.rejectedBlock, c.rejectedBlock);
    EXPECT_EQ(report.rejections, c.rejections);
    EXPECT_EQ(report.firmwareSent, c.firmwareSent);
    EXPECT_EQ(report.loadRefused, c.loadRefused);
    EXPECT_EQ(report.rejectionLogWritten, c.logWritten);
    EXPECT_EQ(report.rejectionLogFile, c.logWritten ? "log0.txt" : "");
    EXPECT_EQ(std::filesystem::exists(LogFile()), c.logWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferReportTest,
    ::testing::Values(TransferReportCase{"Clean", {}, 1, -1, 0, true, false, false},
                      TransferReportCase{"RejectedTwiceThenAccepted", {"--reject-block", "2:2"}, 1, -1, 0, true, false, true},
                      TransferReportCase{"DataBlockRejectedThreeTimes", {"--reject-block", "2:3"}, 0, 2, 3, true, false, true},
                      TransferReportCase{"HeaderBlockRejectedThreeTimes", {"--reject-block", "0:3"}, 0, 0, 3, true, false, false},
                      TransferReportCase{"LoadRefused", {"--refuse-load"}, 0, -1, 0, false, true, false}),
    [](const ::testing::TestParamInfo<TransferReportCase>& info) { return std::string(info.param.name); });

TEST_F(TransferWithModemTest, SlowAcknowledgementBreaksTheChannelsBlockIntervalLimit) {
    struct Case {
        const char* what;
        uint32_t limitMs;  // 0: the default
        int result;
        std::string err;
        size_t dataFrames;
    };
    const Case cases[] = {
        {"the default 300 ms", 0, 0, kRateTooLow, 1},
        {"a minute", 60000, 1, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FastForwardClock clock(10);
        ScopedClock scoped(clock);
        // 50 ms real is 500 ms for the tool.
        StartModem({"--ack-delay-ms", "50"});
        auto archive = MakeArchive({.headerLength = 32, .payloadLength = 5 * 16384, .archiveId = 0});
        std::string path = Store(archive, "modem.wrapped");
        SetBlockIntervalLimit(0, c.limitMs);
        EXPECT_EQ(BlockIntervalLimit(0), c.limitMs ? c.limitMs : 300u);
        log_.Clear();

        EXPECT_EQ(Download(path), c.result);
        EXPECT_EQ(log_.Err(), c.err);
        auto data = DataFrames();
        ASSERT_EQ(data.size(), c.dataFrames);
        EXPECT_EQ(data[0].status, "AA01");
        if (c.result == 0) {
            EXPECT_EQ(receiver_.ProgressValues(), (std::vector<int>{73}));
        }
        com_Close(0);
        EXPECT_TRUE(modem_.Stop()) << modem_.LastError();
    }
}

TEST_F(TransferWithModemTest, SilentModemEndsTheTransferWithinTheLimit) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    StartModem({"--stop-at-block", "2"});
    testing::AdvanceWhenReady advance(clock, [&] { return modem_.WaitForEvent("stopped", 50); });
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 4 * 16384, .archiveId = 0});
    std::string path = Store(archive, "modem.wrapped");

    uint64_t start = clock.NowMs();
    EXPECT_EQ(Download(path), 0);
    uint64_t spent = clock.NowMs() - start;
    EXPECT_EQ(log_.Err(), "\n#Error: no acknowledgement from the modem within 90000 ms\n\n");
    EXPECT_GE(spent, 90000u);
    // Block 1 was answered; block 2 arrived and was never answered.
    ASSERT_EQ(DataFrames().size(), 1u);
    EXPECT_EQ(DataFrames()[0].status, "AA01");
    auto stopped = modem_.Events("stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].block, 2);
}

TEST_F(TransferWithModemTest, ModemThatLeavesTheBusEndsTheTransferWithAReadError) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    StartModem({"--vanish-at-block", "2"});
    testing::AdvanceWhenReady advance(clock, [&] { return modem_.WaitForEvent("vanish", 50); });
    auto archive = MakeArchive({.headerLength = 32, .payloadLength = 4 * 16384, .archiveId = 0});
    std::string path = Store(archive, "modem.wrapped");

    EXPECT_EQ(Download(path), 0);
    std::string err = log_.Err();
    // Either the read of the acknowledgement fails (a hang-up: at once), or nothing ever comes (a
    // platform that keeps the handle of a vanished device quiet, such as Wine): both end the
    // transfer with a clear message.
    bool readFailed = err.find("\n#Error: com_Read 2 failed [") != std::string::npos;
    bool silent = err.find("\n#Error: no acknowledgement from the modem within 90000 ms\n\n") != std::string::npos;
    EXPECT_TRUE(readFailed || silent) << err;
    EXPECT_TRUE(modem_.WaitForEvent("vanish", 5000));
}

// A modem that erases its flash before it accepts an archive answers the header block late. Here
// the modem holds the answer for one real second while the tool's clock runs twenty times as fast:
// about 20 s pass for the tool, far more than the old 5 s limit, and the update of that archive
// passes; an archive answered at once is not held up. Each archive has one data block, so the
// 300 ms rule between block starts (15 real ms at this speed) does not come into play.
TEST_F(TransferWithModemTest, HeaderBlockAnsweredAfterTwentySecondsPasses) {
    FastForwardClock clock(20);
    ScopedClock scoped(clock);
    StartModem({"--ack-delay-header", "1000:3"});
    struct Case {
        const char* file;
        uint32_t id;
        int64_t delay;  // ack_delay_ms in the transcript, -1 without
    };
    const Case cases[] = {{"loader.wrapped", 3, 1000}, {"modem.wrapped", 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto archive = MakeArchive({.headerLength = 32, .payloadLength = 9000, .archiveId = c.id});
        std::string path = Store(archive, c.file);
        uint32_t before = clock.TickMs();
        EXPECT_EQ(Download(path), 1) << log_.Err();
        uint32_t spent = clock.TickMs() - before;
        if (c.delay > 0) {
            // Well past the old 5 s limit; the modem's own second and the tool's clock are read
            // apart, so the tool may see a few of its milliseconds less than 20 s.
            EXPECT_GE(spent, 15000u);
        }
        EXPECT_EQ(Programmed(c.id), std::vector<uint8_t>(archive.begin() + 32, archive.end()));
        auto frames = modem_.Frames();
        ASSERT_GE(frames.size(), 2u);
        const auto& header = frames[frames.size() - 2];
        EXPECT_EQ(header.frame, "header");
        EXPECT_EQ(header.archiveId, static_cast<int64_t>(c.id));
        EXPECT_EQ(header.status, "AA01");
        auto delay = header.members.find("ack_delay_ms");
        EXPECT_EQ(delay == header.members.end() ? -1 : std::stoll(delay->second), c.delay);
    }
    EXPECT_EQ(log_.Err(), "");
}

TEST_F(TransferWithModemTest, ProgressValuesFollowTheBandOfTheFile) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    StartModem();
    struct Case {
        const char* file;
        int first;
        int below;  // every value is at least `first` and below this
    };
    const Case cases[] = {
        {"loader.wrapped", 60, 70},
        {"factory_tests.wrapped", 72, 73},
        {"productConfig.bin", 94, 95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        RecordingReceiver receiver;
        ScopedViewReceiver view(receiver);
        auto archive = testing::GeneratedFile(c.file, false);
        ASSERT_FALSE(archive.bytes.empty());
        std::string path = Store(archive.bytes, c.file);
        ASSERT_EQ(Download(path), 1) << log_.Err();

        size_t payload = archive.bytes.size() - archive.headerLength;
        size_t blocks = (payload + 16383) / 16384;
        auto values = receiver.ProgressValues();
        ASSERT_EQ(values.size(), blocks);
        EXPECT_EQ(values.front(), c.first);
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_GE(values[i], c.first);
            EXPECT_LT(values[i], c.below);
            if (i > 0) {
                EXPECT_GE(values[i], values[i - 1]);
            }
        }
        // Each value is followed by its text.
        auto messages = receiver.Messages();
        ASSERT_EQ(messages.size(), 2 * blocks);
        EXPECT_EQ(messages[1].text, std::to_string(c.first) + "/100");
        EXPECT_EQ(Programmed(archive.archiveId),
                  std::vector<uint8_t>(archive.bytes.begin() + archive.headerLength, archive.bytes.end()));
    }
    EXPECT_EQ(log_.Err(), "");
}

}  // namespace
}  // namespace fennwick
