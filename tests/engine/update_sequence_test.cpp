// Whole updates against the simulated modem: the commands it receives, the archives it programs
// byte for byte, the progress and status texts the view is sent, and each failure path with its
// result code. Natively the modem is a child process on a pseudo-terminal; in the Windows build it
// runs beside Wine and the engine reaches it through the prefix's COM port and registry.
//
// The engine's pauses (8 s and 10 s after a mode switch, 2 s between retries) run on a virtual
// clock and take no real time. The modem's re-enumeration takes real time (tens of milliseconds
// here, much longer on a busy machine): natively, while the modem has left its port and will come back, the
// clock holds every sleep in real time until the modem is registered again, so the engine's search
// for the port can never run out before the modem returns, however slow the machine. Every
// reading of the clock moves it on a little (1 ms, and a whole second for wall-clock readings), so
// that the engine's own time limits on a silent link run out after some thousands of polls
// instead of never.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/mode_switching.h"
#include "engine/rejection_log.h"
#include "engine/serial_link.h"
#include "engine/update_report.h"
#include "engine/update_sequence.h"
#include "tests/engine/sequence_recorders.h"
#include "tests/engine/watched_clock.h"
#include "tests/support/engine_channels.h"
#include "tests/support/modem_sim_fixture.h"
#include "tools/firmware_set.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

#if defined(_WIN32)
// Wine: the hold on the modem's registry entry is not used there yet (a run held still past the
// modem's return under Wine); a quarter of each pause passes in real time instead, as mirroring
// the registry into the prefix takes a wine start per change.
constexpr bool kHoldWhileTheModemIsAway = false;
constexpr double kRealFraction = 0.25;
#else
constexpr bool kHoldWhileTheModemIsAway = true;
constexpr double kRealFraction = 0.0;
#endif

class SequenceClock : public VirtualClock {
public:
    static constexpr std::chrono::seconds kHoldLimit{120};

    SequenceClock() : VirtualClock(1'000'000, kRealFraction) { SetStepPerReading(1); }
    int64_t WallSeconds() override {
        Advance(wallStepMs_.load());
        // The AT exchange reads the wall clock while it waits, so this sees the time limit of
        // every command.
        int limit = Channel(0).commandTimeLimit;
        if (limitsSeen.empty() || limitsSeen.back() != limit) limitsSeen.push_back(limit);
        return VirtualClock::WallSeconds();
    }
    void SleepMs(uint32_t milliseconds) override {
        VirtualClock::SleepMs(milliseconds);
        if (!holdWhile_) return;
        const auto deadline = std::chrono::steady_clock::now() + kHoldLimit;
        while (holdWhile_()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                holdTimedOut_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Counts the virtual time that passed inside the engine's pauses.
    bool Pause(uint32_t milliseconds, uint32_t sliceMs, const std::function<bool()>& proceed) override {
        const uint64_t before = NowMs();
        const bool passed = VirtualClock::Pause(milliseconds, sliceMs, proceed);
        pausedMs_ += NowMs() - before;
        return passed;
    }
    uint64_t PausedMs() const { return pausedMs_.load(); }
    // Sleeps wait (in real time) while holdWhile() holds; set before the engine runs.
    void HoldWhile(std::function<bool()> holdWhile) { holdWhile_ = std::move(holdWhile); }
    bool HoldTimedOut() const { return holdTimedOut_.load(); }
    // How far each wall-clock reading moves the clock (999 ms unless set): a smaller step gives a
    // command's time limit more real time.
    void SetWallStep(uint32_t milliseconds) { wallStepMs_.store(milliseconds); }

    std::vector<int> limitsSeen;  // the channel's commandTimeLimit at each change, in order

private:
    std::function<bool()> holdWhile_;
    std::atomic<bool> holdTimedOut_{false};
    std::atomic<uint64_t> pausedMs_{0};
    std::atomic<uint32_t> wallStepMs_{999};
};

struct Archive {
    std::string path;
    uint32_t id;
    std::vector<uint8_t> payload;  // what the modem must end up holding
};

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The commands of a run that passes, for a modem that starts in mode 0 with USB-modem value 0.
Texts PassingRunCommands() {
    Texts commands = {"AT%DEBUG=99", "AT%NVCLEAN", "AT%MODE?", "AT+GMR", "AT%IFWR", "AT%ICOMPAT",
                      "AT%MODE?", "AT%USBMODEM=0", "AT%USBMODEM?", "ATE0", "AT%MODE?", "AT%MODE=1",
                      // after the modem came back in download mode
                      "AT%MODE?", "AT+GMR", "AT%IFWR", "AT%IFLIST", "AT%CHIPID", "ATE0"};
    for (int file = 0; file < 6; ++file) {
        commands.push_back("AT%LOAD");
        commands.push_back("AT%PROG=2");
    }
    // The recovery's closing ATE1 goes to the port that the modem leaves after AT%MODE=0, so the
    // modem never sees it.
    for (const char* command : {"AT%MODE=0", "AT%USBMODEM=1", "AT%USBMODEM?", "AT%MODE=1", "AT%LOAD", "AT%PROG=2",
                                "AT%MODE?", "ATE1", "AT%MODE=0"}) {
        commands.push_back(command);
    }
    return commands;
}

const Texts kPassingStatuses = {
    "Close autorun......", "Switch to Download Mode......", "start to download......",
    "Downloading nocd.iso......", "Downloading loader......", "Downloading secondary_boot......",
    "Downloading factory_tests......", "Downloading modem......", "Downloading mass_storage......",
    "Downloading productConfig......", "Recover Setting......", "Recover Setting success!", "Open autorun..."};

// One line per post: "p <value>" for a progress value, "t <text>" for its text, "s <text>" for a
// status (all of channel 0).
std::string PostRecord(const std::vector<testing::RecordingReceiver::Message>& messages) {
    std::string record;
    for (const auto& m : messages) {
        if (m.wParam != 0) record += "channel " + std::to_string(m.wParam) + ": ";
        if (m.id == MSG_ENGINE_PROGRESS) record += "p " + std::to_string(m.value) + "\n";
        if (m.id == MSG_ENGINE_PROGRESS_TEXT) record += "t " + m.text + "\n";
        if (m.id == MSG_ENGINE_STATUS) record += "s " + m.text + "\n";
    }
    return record;
}

// The posts of a passing run (the small firmware set): recorded from the engine as it was before
// it posted steps and kept its run state in one record, so that neither changed what a view sees.
const std::string kPassingRunPosts =
    "p 1\n"
    "t 1/100\n"
    "p 2\n"
    "t 2/100\n"
    "p 3\n"
    "t 3/100\n"
    "s Close autorun......\n"
    "p 4\n"
    "t 4/100\n"
    "s Switch to Download Mode......\n"
    "p 5\n"
    "t 5/100\n"
    "s start to download......\n"
    "s Downloading nocd.iso......\n"
    "p 5\n"
    "t 5/100\n"
    "p 27\n"
    "t 27/100\n"
    "p 50\n"
    "t 50/100\n"
    "s Downloading loader......\n"
    "p 60\n"
    "t 60/100\n"
    "s Downloading secondary_boot......\n"
    "p 70\n"
    "t 70/100\n"
    "s Downloading factory_tests......\n"
    "p 72\n"
    "t 72/100\n"
    "s Downloading modem......\n"
    "p 73\n"
    "t 73/100\n"
    "s Downloading mass_storage......\n"
    "p 90\n"
    "t 90/100\n"
    "s Downloading productConfig......\n"
    "p 94\n"
    "t 94/100\n"
    "s Recover Setting......\n"
    "s Recover Setting success!\n"
    "p 98\n"
    "t 98/100\n"
    "s Open autorun...\n";

class UpdateSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { ResetChannelsForTesting(); }

    void TearDown() override {
        EXPECT_FALSE(clock_.HoldTimedOut()) << "the modem did not come back within "
                                            << SequenceClock::kHoldLimit.count() << " s of real time";
        PortHandle handle = Channel(0).portHandle;
        if (handle != 0 && handle != kInvalidPortHandle) com_Close(0);
        modem_.Stop();
    }

    // Starts the modem in mode 0 with USB-modem value 0 and quick re-enumerations, and writes the
    // small firmware set into its folder.
    void StartModem(const Texts& extra = {}) {
        SimulatedModemOptions options;
        options.arguments = {"--mode", "0", "--usbmodem", "0", "--reenum-delay-ms", "20", "--reenum-gap-ms", "20"};
        options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
        ASSERT_TRUE(modem_.Start(options)) << modem_.LastError();
        modem_.ExportEnvironment();
        if (kHoldWhileTheModemIsAway) clock_.HoldWhile([this] { return ModemOnItsWayBack(); });
        fs::path folder = fs::path(modem_.Folder()) / "firmware";
        fs::create_directories(folder);
        for (const FirmwareSetEntry& entry : FirmwareSetTable) {
            std::vector<uint8_t> bytes = BuildArchive(entry, true);
            fs::path path = folder / entry.fileName;
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
            uint32_t headerLength = Le32(bytes, 4);
            archives_.push_back({path.string(), entry.archiveId,
                                 std::vector<uint8_t>(bytes.begin() + headerLength, bytes.end())});
        }
    }

    std::string List() const {
        std::string list;
        for (const Archive& archive : archives_) list += archive.path + ";";
        return list;
    }

    int Run(const std::string& list) { return UpdateFirmware(0, modem_.ComName().c_str(), list.c_str()); }

    void ExpectEveryArchiveProgrammed() {
        std::vector<uint32_t> expectedIds;
        for (const Archive& archive : archives_) {
            auto stored = modem_.StoredPayload(archive.id);
            ASSERT_TRUE(stored.has_value()) << "archive " << archive.id << " not programmed";
            EXPECT_TRUE(*stored == archive.payload) << "archive " << archive.id << ": " << stored->size()
                                                    << " bytes stored, " << archive.payload.size() << " sent";
            expectedIds.push_back(archive.id);
        }
        std::sort(expectedIds.begin(), expectedIds.end());
        EXPECT_EQ(modem_.StoredArchiveIds(), expectedIds);
    }

    // Progress runs 1..5, then the bands (5 to 94, never falling), then 98 last.
    void ExpectProgressShape(bool throughAllBands) {
        std::vector<int> progress = recorders_.view.Progress();
        ASSERT_GE(progress.size(), 6u);
        EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 5), (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(progress.back(), 98);
        for (size_t i = 5; i + 1 < progress.size(); ++i) {
            EXPECT_GE(progress[i], 5);
            EXPECT_LE(progress[i], 94);
            EXPECT_GE(progress[i], progress[i - 1]) << "at " << i;
        }
        if (throughAllBands) {
            for (int start : {5, 60, 70, 72, 73, 90, 94}) {
                EXPECT_NE(std::find(progress.begin(), progress.end(), start), progress.end()) << start;
            }
        }
        EXPECT_EQ(recorders_.view.Messages().back().id, MSG_ENGINE_STATUS);
        std::string lastText;
        for (const auto& m : recorders_.view.Messages()) {
            if (m.id == MSG_ENGINE_PROGRESS_TEXT) lastText = m.text;
        }
        EXPECT_EQ(lastText, "98/100");
    }

    // The statuses of a run that ends with the given tail after the file of the given index.
    Texts StatusesUpToFile(size_t files) const {
        Texts statuses(kPassingStatuses.begin(), kPassingStatuses.begin() + 3 + files);
        return statuses;
    }

    // The modem has left its port (its registry entry says so, as it does before it answers a mode
    // switch) and will come back: it neither vanished nor left for good.
    bool ModemOnItsWayBack() const {
        if (!modem_.RegisteredPortName().empty()) return false;
        for (const SimTranscriptEntry& event : modem_.Events()) {
            if (event.event == "vanish") return false;
            if (event.event == "gone" && event.members.count("returns") && event.members.at("returns") == "false")
                return false;
        }
        return true;
    }

    size_t CountCommand(const std::string& command) const {
        Texts commands = modem_.Commands();
        return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
    }

    SequenceClock clock_;
    ScopedClock scopedClock_{clock_};
    testing::ScopedRecorders recorders_;
    SimulatedModem modem_;
    std::vector<Archive> archives_;
};

TEST_F(UpdateSequenceTest, AFreshRunUpdatesEveryArchiveAndReturnsToModemMode) {
    StartModem();
    ASSERT_EQ(Run(List()), kUpdatePassed) << recorders_.log.Err();

    EXPECT_EQ(modem_.Commands(), PassingRunCommands());
    ExpectEveryArchiveProgrammed();

    // One header frame per archive, in list order, and every frame accepted.
    std::vector<uint32_t> headerIds;
    for (const SimTranscriptEntry& frame : modem_.Frames()) {
        EXPECT_EQ(frame.status, "AA01");
        if (frame.frame == "header") headerIds.push_back(static_cast<uint32_t>(frame.archiveId));
    }
    EXPECT_EQ(headerIds, (std::vector<uint32_t>{6, 3, 1, 2, 0, 7, 17}));

    ExpectProgressShape(true);
    EXPECT_EQ(recorders_.view.Statuses(), kPassingStatuses);
    // Every post, in order, as the engine made them before it posted steps.
    EXPECT_EQ(PostRecord(recorders_.view.Messages()), kPassingRunPosts);
    // Each step is posted as it begins, right before its status text.
    Texts timeline = {"step:check-list", "step:open-port", "step:setup", "step:close-autorun",
                      "status:Close autorun......", "step:switch-to-download", "status:Switch to Download Mode......",
                      "status:start to download......"};
    for (const char* name : {"nocd.iso", "loader", "secondary_boot", "factory_tests", "modem", "mass_storage"})
        timeline.insert(timeline.end(), {"step:send-archive", std::string("status:Downloading ") + name + "......", "step:program"});
    timeline.insert(timeline.end(), {"step:switch-before-config", "step:send-archive", "status:Downloading productConfig......",
                                     "step:program", "step:recover", "status:Recover Setting......", "step:switch-to-normal",
                                     "status:Recover Setting success!", "step:finish", "status:Open autorun..."});
    EXPECT_EQ(recorders_.view.StepsAndStatuses(), timeline);
    Texts perArchive;
    for (int archive = 0; archive < 7; ++archive) {
        const std::string index = "#" + std::to_string(archive);
        if (archive == 6) perArchive.push_back("switch-before-config" + index);
        perArchive.insert(perArchive.end(), {"send-archive" + index, "program" + index});
    }
    Texts steps = recorders_.view.Steps(true);
    ASSERT_GE(steps.size(), 5u + perArchive.size());
    EXPECT_EQ(Texts(steps.begin() + 5, steps.begin() + 5 + static_cast<std::ptrdiff_t>(perArchive.size())), perArchive);
    for (const auto& m : recorders_.view.Timeline()) {
        if (m.id != testing::RecordingReceiver::kStepMessage) continue;
        EXPECT_EQ(m.step.channel, 0);
        // The list is counted in its own step.
        EXPECT_EQ(m.step.archiveCount, m.step.step == EngineStep::kCheckList ? 0 : 7) << m.text;
        if (m.step.step == EngineStep::kSendArchive && m.step.archive == 4) {
            EXPECT_EQ(m.step.archiveName, "modem");
        }
        if (m.step.archive < 0) {
            EXPECT_EQ(m.step.archiveName, "") << m.text;
        }
    }
    const UpdateReport report = LastUpdateReport(0);
    EXPECT_EQ(report.result, kUpdatePassed);
    EXPECT_EQ(report.failedStep, EngineStep::kNone);
    EXPECT_EQ(report.failedArchive, -1);
    EXPECT_EQ(report.archiveCount, 7);
    EXPECT_EQ(report.archivesProgrammed, 7);
    EXPECT_FALSE(report.loadRefused);
    EXPECT_TRUE(report.firmwareSent);
    EXPECT_EQ(report.recovery, RecoveryState::kModemMode);
    EXPECT_EQ(report.rejectedBlock, -1);
    EXPECT_FALSE(report.rejectionLogWritten);
    EXPECT_FALSE(report.cancelled);
    EXPECT_GE(report.endTick - report.startTick, 38200u);
    EXPECT_EQ(Channel(0).commandTimeLimit, 5000);
    // Raised for each of the seven AT%PROG commands and set back after it.
    std::vector<int> limits = {5000};
    for (int file = 0; file < 7; ++file) limits.insert(limits.end(), {30000, 5000});
    EXPECT_EQ(clock_.limitsSeen, limits);
    EXPECT_STREQ(Channel(0).portName, "COM5");

    std::string out = recorders_.log.Out();
    size_t successes = 0;
    for (size_t at = out.find("Firmware upgrade successful"); at != std::string::npos;
         at = out.find("Firmware upgrade successful", at + 1)) {
        ++successes;
    }
    EXPECT_EQ(successes, 7u);
    EXPECT_NE(out.find("\nClose autiorun success!\n"), std::string::npos);
    // The pauses of the run: 0.1 + 0.1 + 0.5 + 8 + 10 + 10 + 8 + 1 + 0.5 s, and the search pauses.
    EXPECT_GE(clock_.PausedMs(), 38200u);
}

TEST_F(UpdateSequenceTest, AModemThatMovesToAnotherPortIsFollowed) {
    StartModem({"--reenum-com", "7"});
    ASSERT_EQ(Run(List()), kUpdatePassed) << recorders_.log.Err();
    EXPECT_STREQ(Channel(0).portName, "COM7");
    ExpectEveryArchiveProgrammed();
}

TEST_F(UpdateSequenceTest, AModemInDownloadModeIsBroughtToModemModeFirst) {
    StartModem({"--mode", "1"});
    ASSERT_EQ(Run(List()), kUpdatePassed) << recorders_.log.Err();
    Texts commands = modem_.Commands();
    Texts start(commands.begin(), commands.begin() + 18);
    EXPECT_EQ(start, (Texts{"AT%DEBUG=99", "AT%NVCLEAN", "AT%MODE?", "AT+GMR", "AT%IFWR", "AT%IFLIST",
                            "AT%CHIPID", "AT%MODE?", "AT%MODE?", "AT%MODE=0",
                            // back in modem mode: its own set-up, once
                            "AT%MODE?", "AT+GMR", "AT%IFWR", "AT%ICOMPAT", "AT%USBMODEM=0", "AT%USBMODEM?",
                            "ATE0", "AT%MODE?"}));
    // The switch to download mode finds the mode-1 set-up done already: only the query follows.
    EXPECT_EQ(Texts(commands.begin() + 18, commands.begin() + 21), (Texts{"AT%MODE=1", "AT%MODE?", "ATE0"}));
    ExpectEveryArchiveProgrammed();
}

TEST_F(UpdateSequenceTest, AMissingSecondFileEndsWithTwoAfterTheFirstWasProgrammed) {
    StartModem();
    // A folder path with '\\' separators (Windows style) still names the file "loader".
    std::string list = archives_[0].path + ";" + modem_.Folder() + "/gone\\deeper\\loader.wrapped";
    for (size_t i = 2; i < archives_.size(); ++i) list += ";" + archives_[i].path;

    EXPECT_EQ(Run(list), kUpdateFileOpenFailed);
    EXPECT_EQ(modem_.StoredArchiveIds(), (std::vector<uint32_t>{6}));
    EXPECT_EQ(CountCommand("AT%LOAD"), 1u);
    Texts expected = StatusesUpToFile(2);
    expected.insert(expected.end(), {"Recover Setting......", "Recover Setting success!", "Open autorun..."});
    EXPECT_EQ(recorders_.view.Statuses(), expected);
    ExpectProgressShape(false);
    EXPECT_NE(recorders_.log.Err().find("loader.wrapped"), std::string::npos) << recorders_.log.Err();
    // The modem was returned to mode 0.
    Texts commands = modem_.Commands();
    EXPECT_EQ(Texts(commands.end() - 4, commands.end()), (Texts{"AT%PROG=2", "AT%MODE?", "ATE1", "AT%MODE=0"}));
}

TEST_F(UpdateSequenceTest, ProgrammingRefusedInTheFirstFormIsRetriedInTheSecond) {
    StartModem({"--refuse-prog2"});
    ASSERT_EQ(Run(List()), kUpdatePassed) << recorders_.log.Err();
    EXPECT_EQ(CountCommand("AT%PROG=2"), 7u);
    EXPECT_EQ(CountCommand("AT%PROG=1"), 7u);
    ExpectEveryArchiveProgrammed();
    EXPECT_EQ(Channel(0).commandTimeLimit, 5000);
}

// What the report of a failed run says.
struct ExpectedReport {
    EngineStep failedStep;
    int failedArchive;
    bool loadRefused;
    bool firmwareSent;
    RecoveryState recovery;
    int rejectedBlock = -1;
    int rejections = 0;
};

struct FailureCase {
    const char* name;
    Texts modemOptions;
    int result;
    Texts statusTail;          // the statuses after "Switch to Download Mode......"
    size_t programmedArchives;
    ExpectedReport report;
    // The modem's event after which it answers nothing (the clock is then moved on, so that the
    // waits for it run out quickly also where a vanished port reads as quiet), or none.
    const char* quietAfter = nullptr;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailureTest : public UpdateSequenceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailureTest, EndsWithItsCodeAndStillRecovers) {
    const FailureCase& c = GetParam();
    StartModem(c.modemOptions);
    // A rejection log of the run goes to the modem's folder, not to the current directory.
    const std::string rejectionLog = (fs::path(modem_.Folder()) / "rejections.txt").string();
    SetRejectionLogFile(0, rejectionLog);
    std::optional<testing::AdvanceWhenReady> advance;
    if (c.quietAfter) advance.emplace(clock_, [this, &c] { return modem_.WaitForEvent(c.quietAfter, 50); });
    EXPECT_EQ(Run(List()), c.result) << recorders_.log.Err();
    advance.reset();
    SetRejectionLogFile(0, "");
    const UpdateReport report = LastUpdateReport(0);
    EXPECT_EQ(report.result, c.result);
    EXPECT_STREQ(EngineStepId(report.failedStep), EngineStepId(c.report.failedStep));
    EXPECT_EQ(report.failedArchive, c.report.failedArchive);
    EXPECT_EQ(report.failedArchiveName, c.report.failedArchive == 0 ? "nocd.iso" : "");
    EXPECT_EQ(report.loadRefused, c.report.loadRefused);
    EXPECT_EQ(report.firmwareSent, c.report.firmwareSent);
    EXPECT_EQ(static_cast<int>(report.recovery), static_cast<int>(c.report.recovery));
    EXPECT_EQ(report.recovery, LastRecoveryState(0));
    EXPECT_EQ(report.rejectedBlock, c.report.rejectedBlock);
    EXPECT_EQ(report.rejections, c.report.rejections);
    EXPECT_EQ(report.rejectionLogWritten, c.report.rejections > 0);
    EXPECT_EQ(report.rejectionLogFile, c.report.rejections > 0 ? rejectionLog : "");
    EXPECT_EQ(report.archivesProgrammed, static_cast<int>(c.programmedArchives));
    EXPECT_FALSE(report.cancelled);
    Texts statuses = recorders_.view.Statuses();
    Texts expected = {"Close autorun......", "Switch to Download Mode......"};
    expected.insert(expected.end(), c.statusTail.begin(), c.statusTail.end());
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(modem_.StoredArchiveIds().size(), c.programmedArchives);
    EXPECT_EQ(recorders_.view.Progress().back(), 98);
    // Set back after programming; -1 only when a reopen failed.
    EXPECT_TRUE(Channel(0).commandTimeLimit == 5000 || Channel(0).commandTimeLimit == -1)
        << Channel(0).commandTimeLimit;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UpdateFailureTest,
    ::testing::Values(
        FailureCase{"ProgrammingRefusedBothWays",
                    {"--error", "AT%PROG=*"},
                    kUpdateCommandRefused,
                    {"start to download......", "Downloading nocd.iso......", "Recover Setting......",
                     "Recover Setting success!", "Open autorun..."},
                    0,
                    {EngineStep::kProgram, 0, false, true, RecoveryState::kModemMode}},
        FailureCase{"TransferRefused",
                    {"--refuse-load"},
                    kUpdateTransferFailed,
                    {"start to download......", "Downloading nocd.iso......", "Recover Setting......",
                     "Recover Setting success!", "Open autorun..."},
                    0,
                    {EngineStep::kSendArchive, 0, true, false, RecoveryState::kModemMode}},
        FailureCase{"BlockRejectedThreeTimes",
                    {"--reject-block", "2:3"},
                    kUpdateTransferFailed,
                    {"start to download......", "Downloading nocd.iso......", "Recover Setting......",
                     "Recover Setting success!", "Open autorun..."},
                    0,
                    {EngineStep::kSendArchive, 0, false, true, RecoveryState::kModemMode, 2, 3}},
        FailureCase{"ModemVanishesDuringTheTransfer",
                    {"--vanish-at-block", "2"},
                    kUpdateTransferFailed,
                    {"start to download......", "Downloading nocd.iso......", "Recover Setting......",
                     "Recover Setting fail!, replug the modem!", "Open autorun..."},
                    0,
                    {EngineStep::kSendArchive, 0, false, true, RecoveryState::kFailed},
                    "vanish"},
        FailureCase{"PortNeverComesBack",
                    {"--no-return"},
                    kUpdatePortLost,
                    {"Switch to Download Mode fail......", "Recover Setting......",
                     "Recover Setting fail!, replug the modem!", "Open autorun..."},
                    0,
                    {EngineStep::kSwitchToDownload, -1, false, false, RecoveryState::kFailed}},
        FailureCase{"ReturnToModemModeRefused",
                    {"--error", "AT%MODE=0"},
                    kUpdateCommandRefused,
                    {"start to download......", "Downloading nocd.iso......", "Downloading loader......",
                     "Downloading secondary_boot......", "Downloading factory_tests......",
                     "Downloading modem......", "Downloading mass_storage......",
                     "Downloading productConfig......", "Recover Setting......",
                     "Recover Setting fail!, replug the modem!", "Open autorun..."},
                    7,
                    {EngineStep::kSwitchToNormal, -1, false, true, RecoveryState::kFailed}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateSequenceTest, APortThatNeverComesBackEndsWithinBoundedTime) {
    StartModem({"--no-return"});
    EXPECT_EQ(Run(List()), kUpdatePortLost);
    // 8 s after the switch, a minute of searching, then the recovery's seven refusals (6 x 2 s).
    EXPECT_GE(clock_.SleptMs(), 8000u + 60000u);
    EXPECT_LE(clock_.SleptMs(), 8000u + 61000u + 12000u + 1500u + 1000u);
    std::string err = recorders_.log.Err();
    EXPECT_NE(err.find("did not come back"), std::string::npos) << err;
    EXPECT_NE(err.find("SelectMode: \xc4\xa3\xca\xbd\xc7\xd0\xbb\xbb\xca\xa7\xb0\xdc\n"), std::string::npos);
    EXPECT_NE(err.find("Recover Setting fail!\n"), std::string::npos);
    // Only the one switch was attempted; the modem never saw a second AT%MODE=1.
    EXPECT_EQ(CountCommand("AT%MODE=1"), 1u);
}

// A cancellation while the modem does not answer a block (it hangs) ends the transfer at once; the
// update takes its failure path: the transfer's code, and the recovery tries the modem with short
// limits and tells the user to replug it when it answers nothing.
TEST_F(UpdateSequenceTest, CancellationDuringTheTransferEndsWithTheTransferCodeAfterAShortRecovery) {
    StartModem({"--stop-at-block", "1"});
    testing::ClockWatchdog watchdog(clock_, 30000);
    std::thread canceller([this] {
        if (modem_.WaitForEvent("stopped", 60000)) RequestCancel(0);
    });
    int result = Run(List());
    canceller.join();
    ClearCancel(0);
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(result, kUpdateTransferFailed);
    std::string err = recorders_.log.Err();
    EXPECT_NE(err.find("\n#Error: cancelled while waiting for the acknowledgement of a block\n\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("Recover Setting fail!\n"), std::string::npos) << err;
    Texts expected = StatusesUpToFile(1);
    expected.insert(expected.end(),
                    {"Recover Setting......", "Recover Setting fail!, replug the modem!", "Open autorun..."});
    EXPECT_EQ(recorders_.view.Statuses(), expected);
    EXPECT_EQ(recorders_.view.Progress().back(), 98);
    EXPECT_EQ(Channel(0).commandTimeLimit, 5000);
    EXPECT_TRUE(modem_.StoredArchiveIds().empty());
    const UpdateReport report = LastUpdateReport(0);
    EXPECT_EQ(report.result, kUpdateTransferFailed);
    EXPECT_EQ(report.failedStep, EngineStep::kSendArchive);
    EXPECT_EQ(report.failedArchive, 0);
    EXPECT_TRUE(report.firmwareSent);
    EXPECT_FALSE(report.loadRefused);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.recovery, LastRecoveryState(0));
    EXPECT_NE(report.recovery, RecoveryState::kModemMode);
}

// A cancellation in the pause after a mode switch, when the engine has closed the port and the
// modem is on its way to its new mode: the recovery looks for the modem's port again, reopens it
// and returns the modem to mode 0; only a modem that does not come back within the search limit
// is left, with the port-lost result. The request is made on the engine's own thread, in the first
// sleep of the pause after the n-th AT%MODE=1 (the modem has answered it: the engine closed the
// port), so the step it ends is known.
struct SwitchCancelCase {
    const char* name;
    Texts modemOptions;
    size_t atModeOne;          // the AT%MODE=1 whose pause is cut: 1 the switch to download mode,
                               // 2 the one after the product configuration's own switch to mode 0
    int result;
    RecoveryState recovery;
    int modeAtEnd;
    size_t modeZeroAfterCancel;  // AT%MODE=0 commands the modem gets after the cancellation
    Texts lastStatuses;
    EngineStep failedStep;       // as the run's report names it
    int failedArchive;
};

void PrintTo(const SwitchCancelCase& c, std::ostream* os) { *os << c.name; }

class CancelledSwitchTest : public UpdateSequenceTest, public ::testing::WithParamInterface<SwitchCancelCase> {};

TEST_P(CancelledSwitchTest, TheRecoveryFindsThePortAgainAndReturnsTheModem) {
    const SwitchCancelCase& c = GetParam();
    StartModem(c.modemOptions);
    // Short where the modem never comes back; else the default, which a modem mirrored into a Wine
    // prefix (a part of each pause in real time) needs.
    SetPortSearchLimit(0, c.recovery == RecoveryState::kPortNotFound ? 5000 : 0);
    size_t cancelledAt = 0;  // transcript entries when the request was made
    auto cancelInThePause = [this, &c, &cancelledAt] {
        if (cancelledAt != 0 || Channel(0).portHandle != kInvalidPortHandle) return;
        const std::vector<SimTranscriptEntry> transcript = modem_.Transcript();
        if (CommandCount(transcript, "AT%MODE=1") != c.atModeOne) return;
        cancelledAt = transcript.size();
        // The recovery's commands are bounded by 2 s each: with a step of 10 ms per reading of the
        // wall clock that is about 2 s of real time for the modem to answer (a whole second per
        // reading would leave it a few reads), so a busy machine cannot fail the case.
        clock_.SetWallStep(10);
        RequestCancel(0);
    };
    clock_.HoldWhile([this, cancelInThePause] {
        cancelInThePause();
        return kHoldWhileTheModemIsAway && ModemOnItsWayBack();
    });
    const int result = Run(List());
    ClearCancel(0);
    SetPortSearchLimit(0, 0);
    ASSERT_NE(cancelledAt, 0u) << "the pause was never reached";
    EXPECT_EQ(result, c.result) << recorders_.log.Err();
    ASSERT_EQ(static_cast<int>(LastRecoveryState(0)), static_cast<int>(c.recovery)) << recorders_.log.Err();
    const UpdateReport report = LastUpdateReport(0);
    EXPECT_EQ(report.result, c.result);
    EXPECT_STREQ(EngineStepId(report.failedStep), EngineStepId(c.failedStep));
    EXPECT_EQ(report.failedArchive, c.failedArchive);
    EXPECT_EQ(report.failedArchiveName, c.failedArchive == 6 ? "productConfig" : "");
    EXPECT_EQ(report.recovery, c.recovery);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.firmwareSent, c.atModeOne == 2);
    const std::string err = recorders_.log.Err();
    EXPECT_NE(err.find("\n#Error: cancelled while the modem switches its mode\n\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("failed to write"), std::string::npos) << err;
    if (c.recovery == RecoveryState::kPortNotFound) {
        EXPECT_NE(err.find("\n#Error: the modem's port did not come back within 5 seconds\n\nRecover Setting fail!\n"),
                  std::string::npos)
            << err;
    }
    Texts statuses = recorders_.view.Statuses();
    ASSERT_GE(statuses.size(), c.lastStatuses.size());
    EXPECT_EQ(Texts(statuses.end() - static_cast<std::ptrdiff_t>(c.lastStatuses.size()), statuses.end()), c.lastStatuses);
    if (c.recovery == RecoveryState::kModemMode) {
        // The modem takes AT%MODE=0 and leaves; the transcript holds its answer once it is back.
        ASSERT_TRUE(modem_.WaitForEvent("reenumerate", 30000, 2 * c.atModeOne));
    }
    const std::vector<SimTranscriptEntry> transcript = modem_.Transcript();
    EXPECT_EQ(CommandCount(transcript, "AT%MODE=0", cancelledAt), c.modeZeroAfterCancel);
    EXPECT_EQ(ModeByTranscript(transcript, 0), c.modeAtEnd);
    EXPECT_EQ(Channel(0).commandTimeLimit, 5000);
}

const Texts kRecovered = {"Recover Setting......", "Recover Setting success!", "Open autorun..."};
const Texts kNotRecovered = {"Recover Setting......", "Recover Setting fail!, replug the modem!", "Open autorun..."};

INSTANTIATE_TEST_SUITE_P(
    Cases, CancelledSwitchTest,
    ::testing::Values(
        SwitchCancelCase{"SwitchToDownloadMode", {}, 1, kUpdatePortLost, RecoveryState::kModemMode, 0, 1, kRecovered,
                         EngineStep::kSwitchToDownload, -1},
        SwitchCancelCase{"ProductConfigurationSwitchBack", {}, 2, kUpdateTransferFailed, RecoveryState::kModemMode, 0, 1,
                         kRecovered, EngineStep::kSwitchBeforeConfig, 6},
        // Comes back under another COM number: the recovery opens that one.
        SwitchCancelCase{"ModemBackUnderAnotherNumber", {"--reenum-com", "7"}, 1, kUpdatePortLost,
                         RecoveryState::kModemMode, 0, 1, kRecovered, EngineStep::kSwitchToDownload, -1},
        SwitchCancelCase{"ModemNeverBack", {"--no-return"}, 1, kUpdatePortLost, RecoveryState::kPortNotFound, 1, 0,
                         kNotRecovered, EngineStep::kSwitchToDownload, -1}),
    [](const ::testing::TestParamInfo<SwitchCancelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick
