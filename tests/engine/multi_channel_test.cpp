// Two whole updates at once in one process, each on its own channel and worker thread, against two
// simulated modems that reject blocks at interleaved moments: each channel's notifications, trace
// and rejection-log file hold only what belongs to that channel, and each channel finds its own
// modem again after every mode switch through its own port locator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/notifications.h"
#include "engine/rejection_log.h"
#include "engine/serial_link.h"
#include "engine/update_sequence.h"
#include "host/port_discovery.h"
#include "tests/engine/sequence_recorders.h"
#include "tests/support/engine_channels.h"
#include "tests/support/file_contents.h"
#include "tests/support/modem_sim_fixture.h"
#include "tools/firmware_set.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;
using testing::CountOf;
using testing::RecordingLogSink;
using testing::RecordingReceiver;

// What one channel's update is told and writes.
struct ChannelRecord {
    RecordingReceiver view;
    RecordingLogSink log;
};

class MultiChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        SetViewWindow(&shared_.view);
        SetLogSink(&shared_.log);
    }
    void TearDown() override {
        for (int channel : {0, 1}) {
            SetChannelReceiver(channel, nullptr);
            SetChannelLogSink(channel, nullptr);
            SetModemPortLocator(channel, nullptr);
            SetRejectionLogFile(channel, "");
            PortHandle handle = Channel(channel).portHandle;
            if (handle != 0 && handle != kInvalidPortHandle) com_Close(channel);
        }
        SetViewWindow(nullptr);
        SetLogSink(nullptr);
        second_.Stop();
        first_.Stop();
    }

    // Each worker sees its own pauses only: one channel's 10 s mode-switch pause must not count
    // against the other channel's 300 ms block rate.
    ThreadPacedClock clock_{0.02};
    ScopedClock scopedClock_{clock_};
    ChannelRecord shared_;  // what reaches the receivers registered for all channels
    SimulatedModem first_, second_;
};

TEST_F(MultiChannelTest, TwoChannelsWithInterleavedRejectionsKeepTheirMessagesApart) {
    // Both modems share one ports folder (as COM numbers share one namespace); each moves to a
    // number of its own at its first re-enumeration. No registry: each channel's locator names
    // its own modem's number now, as a front end that follows each modem by its place does.
    // The first rejects block 1 of every archive once (status AA02), the second twice (AA04).
    SimulatedModemOptions a;
    a.com = 5;
    a.registry = false;
    a.arguments = {"--mode", "0", "--usbmodem", "0", "--reenum-delay-ms", "20", "--reenum-gap-ms", "20",
                   "--reenum-com", "6", "--reject-block", "1:1"};
    ASSERT_TRUE(first_.Start(a)) << first_.LastError();
    first_.ExportEnvironment();
    SimulatedModemOptions b = a;
    b.com = 7;
    b.arguments = {"--mode", "0", "--usbmodem", "0", "--reenum-delay-ms", "20", "--reenum-gap-ms", "20",
                   "--reenum-com", "9", "--reject-block", "1:2:AA04", "--ports-dir", first_.PortsDir()};
    ASSERT_TRUE(second_.Start(b)) << second_.LastError();

    const fs::path folder = fs::path(first_.Folder()) / "firmware";
    fs::create_directories(folder);
    std::string list;
    for (const FirmwareSetEntry& entry : FirmwareSetTable) {
        const std::vector<uint8_t> bytes = BuildArchive(entry, true);
        const fs::path path = folder / entry.fileName;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        list += path.string() + ";";
    }

    ChannelRecord records[2];
    const fs::path rejections[2] = {fs::path(first_.Folder()) / "run-ch0.txt", fs::path(first_.Folder()) / "run-ch1.txt"};
    SimulatedModem* modems[2] = {&first_, &second_};
    for (int channel : {0, 1}) {
        SetChannelReceiver(channel, &records[channel].view);
        SetChannelLogSink(channel, &records[channel].log);
        SetRejectionLogFile(channel, rejections[channel].string());
        SimulatedModem* modem = modems[channel];
        SetModemPortLocator(channel, [modem] {
            const int number = modem->CurrentComNumber();
            return number != 0 ? "COM" + std::to_string(number) : std::string();
        });
    }
    // Nothing of either channel may go to the locator of all channels.
    SetModemPortLocator([] { return 0; });

    int results[2] = {-1, -1};
    std::vector<std::thread> workers;
    for (int channel : {0, 1}) {
        workers.emplace_back([&, channel] {
            BindThreadToChannel(channel);
            results[channel] = UpdateFirmware(channel, modems[channel]->ComName().c_str(), list.c_str());
            BindThreadToChannel(-1);
        });
    }
    for (std::thread& worker : workers) worker.join();
    SetModemPortLocator(nullptr);

    auto events = [](const SimulatedModem& modem) {
        std::string text;
        for (const SimTranscriptEntry& e : modem.Events()) text += std::to_string(e.t) + " " + e.event + "\n";
        return text;
    };
    EXPECT_EQ(results[0], kUpdatePassed) << records[0].log.Err() << events(first_);
    EXPECT_EQ(results[1], kUpdatePassed) << records[1].log.Err() << events(second_);
    EXPECT_STREQ(Channel(0).portName, "COM6");
    EXPECT_STREQ(Channel(1).portName, "COM9");
    EXPECT_EQ(first_.StoredArchiveIds().size(), 7u);
    EXPECT_EQ(second_.StoredArchiveIds().size(), 7u);

    // Nothing went to the receivers of all channels.
    EXPECT_TRUE(shared_.view.Messages().empty());
    EXPECT_EQ(shared_.log.Out() + shared_.log.Err(), "");

    for (int channel : {0, 1}) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto messages = records[channel].view.Messages();
        ASSERT_FALSE(messages.empty());
        for (const auto& m : messages) {
            EXPECT_EQ(m.wParam, static_cast<uintptr_t>(channel)) << "message " << m.id;
            // Texts point into this channel's own buffers.
            if (m.id == MSG_ENGINE_PROGRESS_TEXT) {
                EXPECT_EQ(reinterpret_cast<const char*>(m.value), ProgressTextBuffer(channel));
            }
        }
        const std::vector<int> progress = records[channel].view.Progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 1);
        EXPECT_EQ(progress.back(), 98);
        for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]) << "at " << i;
        EXPECT_EQ(records[channel].view.Statuses().back(), "Open autorun...");

        // The trace names only this channel's rejection-log file.
        const std::string out = records[channel].log.Out();
        EXPECT_NE(out.find(rejections[channel].string()), std::string::npos);
        EXPECT_EQ(out.find(rejections[1 - channel].string()), std::string::npos);
        EXPECT_EQ(CountOf(out, "Firmware upgrade successful"), 7u);
    }

    // One file per channel for the whole run: every archive's rejected first block, with this
    // modem's status only.
    const std::string log0 = testing::FileContents(rejections[0]), log1 = testing::FileContents(rejections[1]);
    EXPECT_EQ(CountOf(log0, "BLOCK 1 REJECTED [TRY NB 0 - STATUS= 0xAA02]"), 7u) << log0;
    EXPECT_EQ(CountOf(log0, "REJECTED"), 7u);
    EXPECT_EQ(CountOf(log1, "BLOCK 1 REJECTED [TRY NB 0 - STATUS= 0xAA04]"), 7u) << log1;
    EXPECT_EQ(CountOf(log1, "BLOCK 1 REJECTED [TRY NB 1 - STATUS= 0xAA04]"), 7u);
    EXPECT_EQ(CountOf(log1, "REJECTED"), 14u);
}

}  // namespace
}  // namespace fennwick
