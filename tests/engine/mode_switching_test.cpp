// The mode operations against a scripted peer on a pseudo-terminal: what goes on the wire, the
// results, the pauses (on a virtual clock) and the messages. The port is found through a registry
// file that each test writes itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "engine/at_exchange.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/mode_switching.h"
#include "engine/serial_link.h"
#include "host/port_discovery.h"
#include "tests/engine/sequence_recorders.h"
#include "tests/support/engine_channels.h"
#include "tests/support/oversleeping_clock.h"
#include "tests/support/pseudo_terminal.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;
using testing::PseudoTerminal;
using Lines = std::vector<std::string>;

constexpr const char* kOk = "\r\nOK\r\n";
constexpr const char* kError = "\r\nERROR\r\n";
// GBK bytes of the Chinese messages.
constexpr const char* kModeSwitchFailedGbk = "SelectMode: \xc4\xa3\xca\xbd\xc7\xd0\xbb\xbb\xca\xa7\xb0\xdc\n";
constexpr const char* kMode1FailedGbk = "\xc7\xd0\xbb\xbb\xb5\xbdMODE 1\xca\xa7\xb0\xdc!\n";

std::string OpenFailedGbk(int attempt) {
    return "SeletMode: \xb5\xda" + std::to_string(attempt) +
           "\xb4\xce\xb4\xf2\xbf\xaa\xb6\xcb\xbf\xda\xca\xa7\xb0\xdc\n";
}

std::string ModeReply(int mode) { return "\r\n%MODE: " + std::to_string(mode) + "\r\n\r\nOK\r\n"; }

// Where the modem is while a mode operation runs: the port the driver's registry names and the
// port link that leads to the terminal when the call starts, and optionally one change of both once
// the engine has paused for a given time (the modem re-enumerates while the engine waits).
struct PortPlan {
    int registry = 5;          // COM number the registry names (0: no instance)
    int link = 5;              // COM number whose link leads to the terminal (0: none)
    uint64_t changeAtMs = 0;   // virtual time slept after which the change happens (0: none)
    int changeTo = 0;          // from then on both link and registry name this COM number
};

class ModeSwitchingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fennwick-mode-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        portsDir_ = dir_ + "/ports";
        registry_ = dir_ + "/registry.reg";
        setenv("FENNWICK_PORTS_DIR", portsDir_.c_str(), 1);
        setenv("FENNWICK_REGISTRY", registry_.c_str(), 1);
        pty_.LinkAsPort(portsDir_, 5);
        WriteRegistry(5);
        ResetChannelsForTesting();
        Channel(0).logLevel = 2;
        pty_.SetDefaultReply({kOk});
    }

    void TearDown() override {
        if (Channel(0).portHandle != 0 && Channel(0).portHandle != kInvalidPortHandle) com_Close(0);
        pty_.StopResponder();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The registry as a driver leaves it: one instance whose PortName is COM<port>, or no
    // instance at all for port 0.
    void WriteRegistry(int port) {
        std::ofstream reg(registry_, std::ios::binary | std::ios::trunc);
        reg << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum]\r\n";
        if (port == 0) {
            reg << "\"Count\"=dword:00000000\r\n\r\n";
            return;
        }
        reg << "\"Count\"=dword:00000001\r\n"
            << "\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&1a2b3c&0&0000\"\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_4B5E&PID_7A31&MI_00\\"
               "6&1a2b3c&0&0000\\Device Parameters]\r\n"
            << "\"PortName\"=\"COM" << port << "\"\r\n\r\n";
    }

    // Starts the peer and opens COM5 as the update sequence would have.
    void Start() {
        pty_.StartResponder();
        ASSERT_NE(com_Open(0, "COM5"), 0);
    }

    // The lines the peer has received; waits briefly for the last one to be read off the master.
    Lines Received() { return pty_.ResponderLines(); }

    // Sets the ports as the plan has them at the start and arms its change on the clock.
    void Place(const PortPlan& plan) {
        WriteRegistry(plan.registry);
        if (plan.link == 0) {
            pty_.Unlink();
        } else if (plan.link != 5) {
            pty_.LinkAsPort(portsDir_, plan.link);
        }
        if (plan.changeAtMs != 0) {
            clock_.AfterSleeping(plan.changeAtMs, [this, to = plan.changeTo] {
                pty_.LinkAsPort(portsDir_, to);
                WriteRegistry(to);
            });
        }
    }

    bool PortOpen() const {
        return Channel(0).portHandle != 0 && Channel(0).portHandle != kInvalidPortHandle;
    }

    // A virtual clock that runs one action once the engine has slept a given time in all (pauses
    // are slept in short slices, so the action runs within the pause that reaches the time).
    struct HookedClock : VirtualClock {
        void AfterSleeping(uint64_t ms, std::function<void()> action) {
            at_ = ms;
            action_ = std::move(action);
        }
        void SleepMs(uint32_t ms) override {
            VirtualClock::SleepMs(ms);
            if (action_ && SleptMs() >= at_) std::exchange(action_, nullptr)();
        }

    private:
        uint64_t at_ = 0;
        std::function<void()> action_;
    };

    std::string dir_, portsDir_, registry_;
    PseudoTerminal pty_;
    HookedClock clock_;
    ScopedClock scopedClock_{clock_};
    testing::ScopedRecorders recorders_;
};

TEST_F(ModeSwitchingTest, EnterDownloadModeInModeOneSendsEchoOffTwiceAndOneQuery) {
    pty_.AddRule({"AT%MODE?", {ModeReply(1)}});
    Start();
    EXPECT_EQ(EnterDownloadMode(0), 1);
    EXPECT_EQ(Received(), (Lines{"ATE0", "AT%MODE?", "ATE0"}));
    EXPECT_EQ(clock_.SleptMs(), 0u);
}

struct SetupCase {
    int mode;
    Lines firstCall;
};

class SetupModeCommandsTest : public ModeSwitchingTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupModeCommandsTest, SendsTheModeListOnceThenOnlyTheQuery) {
    const SetupCase& c = GetParam();
    pty_.AddRule({"AT%MODE?", {ModeReply(c.mode)}});
    Start();
    EXPECT_EQ(SetupModeCommands(0), c.mode);
    EXPECT_EQ(Received(), c.firstCall);
    EXPECT_EQ(SetupModeCommands(0), c.mode);
    Lines both = c.firstCall;
    both.push_back("AT%MODE?");
    EXPECT_EQ(Received(), both);
    EXPECT_EQ(Channel(0).modeSetupDone[c.mode], 1);
    EXPECT_EQ(Channel(0).modeSetupDone[1 - c.mode], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SetupModeCommandsTest,
    ::testing::Values(SetupCase{1, {"AT%MODE?", "AT+GMR", "AT%IFWR", "AT%IFLIST", "AT%CHIPID"}},
                      SetupCase{0, {"AT%MODE?", "AT+GMR", "AT%IFWR", "AT%ICOMPAT"}}));

TEST_F(ModeSwitchingTest, SetupModeCommandsWithoutAModeSendsOnlyTheQuery) {
    pty_.AddRule({"AT%MODE?", {kError}});
    Start();
    EXPECT_EQ(SetupModeCommands(0), -1);
    EXPECT_EQ(Received(), (Lines{"AT%MODE?"}));
    EXPECT_EQ(Channel(0).modeSetupDone[0] + Channel(0).modeSetupDone[1], 0);
}

struct UsbModemCase {
    const char* name;
    int value;
    std::string setReply;
    std::string queryReply;
    int expected;
};

class SetUsbModemTest : public ModeSwitchingTest, public ::testing::WithParamInterface<UsbModemCase> {};

TEST_P(SetUsbModemTest, ResultFollowsTheReadBack) {
    const UsbModemCase& c = GetParam();
    pty_.AddRule({"AT%USBMODEM=" + std::to_string(c.value), {c.setReply}});
    pty_.AddRule({"AT%USBMODEM?", {c.queryReply}});
    Start();
    EXPECT_EQ(SetUsbModem(0, c.value), c.expected);
    std::string wire = pty_.ResponderReceived();
    EXPECT_EQ(wire.find("AT%USBMODEM=" + std::to_string(c.value) + "\r\n"), 0u) << wire;
    if (c.setReply == kOk) {
        EXPECT_NE(wire.find("AT%USBMODEM?\r\n"), std::string::npos);
    } else {
        EXPECT_EQ(wire.find("AT%USBMODEM?"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadBacks, SetUsbModemTest,
    ::testing::Values(
        UsbModemCase{"ZeroWithoutColonCountsAsZero", 0, kOk, kOk, 1},
        UsbModemCase{"OneWithoutColonReadsZero", 1, kOk, kOk, 0},
        UsbModemCase{"ZeroReadBack", 0, kOk, "\r\n%USBMODEM: 0\r\n\r\nOK\r\n", 1},
        UsbModemCase{"OneReadBack", 1, kOk, "\r\n%USBMODEM: 1\r\n\r\nOK\r\n", 1},
        UsbModemCase{"DifferentReadBack", 0, kOk, "\r\n%USBMODEM: 1\r\n\r\nOK\r\n", 0},
        UsbModemCase{"SettingRefused", 0, kError, kOk, 0},
        UsbModemCase{"ReadBackRefused", 0, kOk, kError, -1}),
    [](const ::testing::TestParamInfo<UsbModemCase>& info) { return std::string(info.param.name); });

struct SelectModeCase {
    const char* name;
    std::vector<PseudoTerminal::Rule> rules;  // besides OK to everything
    int mode;
    PortPlan ports;
    int result;
    const char* portName;                     // of the open port; nullptr: the port is closed
    Lines received;
    uint64_t sleptMin, sleptMax;
    Lines errors;                             // texts the error stream holds
    Lines notErrors;                          // texts it does not hold
    uint32_t searchLimitMs = 0;               // the channel's port-search limit (0: the default)
};

void PrintTo(const SelectModeCase& c, std::ostream* os) { *os << c.name; }

class SelectModeTest : public ModeSwitchingTest, public ::testing::WithParamInterface<SelectModeCase> {};

// SelectMode: AT%MODE= once (a refusal returns 4 at once with the port closed), the 8 s pause, the
// port found again through the registry (under a new name if the modem moved; a minute at most),
// up to ten opens 4 s apart of the name found (each attempt with that name, even though a failed
// open clears the channel's), then the mode's setup commands.
TEST_P(SelectModeTest, SwitchesFindsThePortAndOpensIt) {
    const SelectModeCase& c = GetParam();
    for (const auto& rule : c.rules) pty_.AddRule(rule);
    Start();
    Place(c.ports);
    SetPortSearchLimit(0, c.searchLimitMs);
    EXPECT_EQ(SelectMode(0, c.mode), c.result);
    SetPortSearchLimit(0, 0);
    if (c.portName) {
        EXPECT_TRUE(PortOpen());
        EXPECT_STREQ(Channel(0).portName, c.portName);
    } else {
        EXPECT_FALSE(PortOpen());
    }
    // One AT%MODE= line, first on the wire.
    EXPECT_EQ(pty_.ResponderReceived().find("AT%MODE=" + std::to_string(c.mode) + "\r\n"), 0u);
    EXPECT_EQ(Received(), c.received);
    EXPECT_GE(clock_.SleptMs(), c.sleptMin);
    EXPECT_LE(clock_.SleptMs(), c.sleptMax);
    const std::string err = recorders_.log.Err();
    for (const std::string& text : c.errors) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    for (const std::string& text : c.notErrors) EXPECT_EQ(err.find(text), std::string::npos) << text << "\n" << err;
}

const Lines kModeOneSetup = {"AT%MODE=1", "AT%MODE?", "AT+GMR", "AT%IFWR", "AT%IFLIST", "AT%CHIPID"};

Lines OpenFailures(int first, int last) {
    Lines texts;
    for (int attempt = first; attempt <= last; ++attempt) texts.push_back(OpenFailedGbk(attempt));
    return texts;
}

Lines With(Lines texts, const std::string& more) {
    texts.push_back(more);
    return texts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectModeTest,
    ::testing::Values(
        SelectModeCase{"RefusedReturnsFourAtOnceWithThePortClosed", {{"AT%MODE=1", {kError}}}, 1, {}, 4, nullptr,
                       {"AT%MODE=1"}, 0, 0, {}, {kModeSwitchFailedGbk}},
        SelectModeCase{"PausesFindsThePortAndSetsUp", {{"AT%MODE?", {ModeReply(1)}}}, 1, {}, 1, "COM5",
                       kModeOneSetup, 8000, 8000, {}, With(OpenFailures(1, 1), kModeSwitchFailedGbk)},
        SelectModeCase{"FollowsThePortToItsNewName", {{"AT%MODE?", {ModeReply(0)}}}, 0, {.registry = 7, .link = 7}, 1,
                       "COM7", {"AT%MODE=0", "AT%MODE?", "AT+GMR", "AT%IFWR", "AT%ICOMPAT"}, 8000, 8000, {},
                       {kModeSwitchFailedGbk}},
        // The 8 s pause, then the bounded search: at least a minute, well under two.
        SelectModeCase{"GivesUpOnAPortThatNeverComesBack", {}, 1, {.registry = 0}, 6, nullptr, {"AT%MODE=1"},
                       8000 + 59000, 8000 + 61000, {"did not come back within 60 seconds", kModeSwitchFailedGbk}, {}},
        // A front end may give the modem more or less time to come back.
        SelectModeCase{"GivesUpAfterTheChannelsOwnSearchLimit", {}, 1, {.registry = 0}, 6, nullptr, {"AT%MODE=1"},
                       8000 + 4000, 8000 + 6000, {"did not come back within 5 seconds", kModeSwitchFailedGbk}, {}, 5000},
        // Named by the driver, but no device behind it.
        SelectModeCase{"TriesTenOpensOfAPortThatCannotBeOpened", {}, 1, {.registry = 9}, 6, nullptr, {"AT%MODE=1"},
                       8000 + 10 * 4000, 8000 + 10 * 4000, With(OpenFailures(1, 10), kModeSwitchFailedGbk),
                       OpenFailures(11, 11)},
        // The driver names COM5 at once, but its device opens only after three failed attempts.
        SelectModeCase{"OpensAPortThatComesUpAfterThreeFailedOpensByTheNameFound",
                       {{"AT%MODE?", {ModeReply(1)}}}, 1, {.registry = 5, .link = 0, .changeAtMs = 8000 + 3 * 4000, .changeTo = 5},
                       1, "COM5", kModeOneSetup, 8000 + 3 * 4000, 8000 + 3 * 4000, OpenFailures(1, 3),
                       With(OpenFailures(4, 4), kModeSwitchFailedGbk)}),
    [](const auto& info) { return std::string(info.param.name); });

// With a locator of its own the channel's port is the device the locator names, searched for as
// long as the locator names none; the registry and the ports folder are not asked.
TEST_F(ModeSwitchingTest, SelectModeOpensTheDeviceTheChannelsLocatorNames) {
    pty_.AddRule({"AT%MODE?", {ModeReply(1)}});
    Start();
    WriteRegistry(0);  // the registry names nothing
    pty_.Unlink();     // and COM5 leads nowhere
    int asked = 0;
    SetModemPortLocator(0, [&] { return ++asked < 3 ? std::string() : pty_.SlavePath(); });
    EXPECT_EQ(SelectMode(0, 1), 1);
    SetModemPortLocator(0, nullptr);
    EXPECT_TRUE(PortOpen());
    EXPECT_EQ(std::string(Channel(0).portName), pty_.SlavePath());
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(Received(), kModeOneSetup);
}

TEST_F(ModeSwitchingTest, EnterDownloadModeGivesUpAfterSevenRefusedSwitches) {
    pty_.AddRule({"AT%MODE?", {ModeReply(0)}});
    pty_.AddRule({"AT%MODE=1", {kError}});
    Start();
    EXPECT_EQ(EnterDownloadMode(0), 4);
    // Six pauses of 2 s between the seven calls; a refused switch pauses no further.
    EXPECT_EQ(clock_.SleptMs(), 6 * 2000u);
    EXPECT_NE(recorders_.log.Err().find(kMode1FailedGbk), std::string::npos);
    // The first refusal closed the port, so the later calls fail on the link.
    EXPECT_EQ(Received(), (Lines{"ATE0", "AT%MODE?", "AT%MODE=1"}));
}

TEST_F(ModeSwitchingTest, EnterDownloadModeStopsAtALostPort) {
    pty_.AddRule({"AT%MODE?", {ModeReply(0)}});
    Start();
    WriteRegistry(0);
    EXPECT_EQ(EnterDownloadMode(0), 6);
    EXPECT_LE(clock_.SleptMs(), 8000u + 61000u);
    EXPECT_NE(recorders_.log.Err().find(kMode1FailedGbk), std::string::npos);
}

TEST_F(ModeSwitchingTest, SetModeNoReopenKeepsThePortAndPauses) {
    Start();
    EXPECT_EQ(SetModeNoReopen(0, 0), 1);
    EXPECT_TRUE(PortOpen());
    EXPECT_EQ(clock_.SleptMs(), 8000u);
    EXPECT_EQ(pty_.ResponderReceived(), "ATE1\r\nAT%MODE=0\r\n");
}

// The pause after a switch keeps its length on a clock whose sleeps last half as long again (a
// Sleep(10) on Windows lasts about 15.6 ms): it ends at 8 s on the tick, within one such sleep.
TEST_F(ModeSwitchingTest, SwitchPauseKeepsItsLengthWhenSleepsLastLongerThanAsked) {
    Start();
    testing::OversleepingClock slow;
    ScopedClock scoped(slow);
    const uint64_t before = slow.NowMs();
    EXPECT_EQ(SetModeNoReopen(0, 0), 1);
    const uint64_t elapsed = slow.NowMs() - before;
    EXPECT_GE(elapsed, 8000u);
    EXPECT_LT(elapsed, 8000u + slow.LongestSleep(10));
}

TEST_F(ModeSwitchingTest, SetModeNoReopenRefusedClosesThePort) {
    pty_.AddRule({"AT%MODE=0", {kError}});
    Start();
    EXPECT_EQ(SetModeNoReopen(0, 0), 4);
    EXPECT_FALSE(PortOpen());
    EXPECT_EQ(clock_.SleptMs(), 0u);
}

struct RecoverCase {
    const char* name;
    std::vector<PseudoTerminal::Rule> rules;  // besides OK to everything
    int lineSpeed;                            // the channel's line speed before (0: leave it)
    int result;
    Lines received;
    Lines statuses;
    uint64_t sleptMs;
    const char* error;                        // text the error stream holds ("" for none)
};

void PrintTo(const RecoverCase& c, std::ostream* os) { *os << c.name; }

class RecoverSettingTest : public ModeSwitchingTest, public ::testing::WithParamInterface<RecoverCase> {};

TEST_P(RecoverSettingTest, EndsInModemModeWithEchoOn) {
    const RecoverCase& c = GetParam();
    for (const auto& rule : c.rules) pty_.AddRule(rule);
    Start();
    Channel(0).targetMode = 3;
    if (c.lineSpeed != 0) Channel(0).lineSpeed = c.lineSpeed;
    EXPECT_EQ(RecoverSetting(0), c.result);
    EXPECT_EQ(Received(), c.received);
    EXPECT_EQ(recorders_.view.Statuses(), c.statuses);
    EXPECT_EQ(clock_.SleptMs(), c.sleptMs);
    if (*c.error) {
        EXPECT_NE(recorders_.log.Err().find(c.error), std::string::npos) << recorders_.log.Err();
    } else {
        EXPECT_EQ(recorders_.log.Err(), "");
    }
    if (c.result == 1) {
        EXPECT_EQ(Channel(0).targetMode, 0);
    }
}

const Lines kRecovered = {"Recover Setting......", "Recover Setting success!"};

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverSettingTest,
    ::testing::Values(
        RecoverCase{"ModeZeroOnlyQueriesAndSwitchesEchoOn", {{"AT%MODE?", {ModeReply(0)}}}, 0, 1,
                    {"AT%MODE?", "ATE1"}, kRecovered, 0, ""},
        RecoverCase{"FromModeOne", {{"AT%MODE?", {ModeReply(1)}}}, 0, 1,
                    {"AT%MODE?", "ATE1", "AT%MODE=0", "ATE1"}, kRecovered, 8000, ""},
        RecoverCase{"FailingSevenTimesTellsTheUserToReplug",
                    {{"AT%MODE?", {ModeReply(1)}}, {"AT%MODE=0", {kError}}}, 0, 4,
                    // the refused switch closes the port, so the later calls send nothing
                    {"AT%MODE?", "ATE1", "AT%MODE=0"},
                    {"Recover Setting......", "Recover Setting fail!, replug the modem!"}, 6 * 2000,
                    "Recover Setting fail!\n"},
        RecoverCase{"RestoresTheLineSpeedFirst", {{"AT%MODE?", {ModeReply(0)}}}, 9600, 1,
                    {"AT+IPR=115200", "AT%MODE?", "ATE1"}, kRecovered, 0, ""},
        RecoverCase{"WithTheLineSpeedRefusedReturnsFour", {{"AT+IPR=115200", {kError}}}, -1, 4,
                    {"AT+IPR=115200"}, {"Recover Setting......"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProductConfigCase {
    const char* name;
    std::vector<PseudoTerminal::Rule> rules;  // besides OK to everything
    PortPlan ports;
    const char* portName;                     // of the open port at the end; nullptr: closed
    Lines received;
    uint64_t sleptMin, sleptMax;
    bool autorunClosed;                       // "Close autiorun success!" was logged
};

void PrintTo(const ProductConfigCase& c, std::ostream* os) { *os << c.name; }

class PrepareProductConfigTest : public ModeSwitchingTest,
                                 public ::testing::WithParamInterface<ProductConfigCase> {};

// PrepareProductConfig: to modem mode (10 s pause, the port found again), AT%USBMODEM=1 up to
// three times until it is not refused, back to download mode (10 s pause) and the port opened
// again, looked for once more when the modem came back under another name.
TEST_P(PrepareProductConfigTest, CyclesThroughModemMode) {
    const ProductConfigCase& c = GetParam();
    for (const auto& rule : c.rules) pty_.AddRule(rule);
    Start();
    Place(c.ports);
    PrepareProductConfig(0);
    if (c.portName) {
        EXPECT_TRUE(PortOpen());
        EXPECT_STREQ(Channel(0).portName, c.portName);
    } else {
        EXPECT_FALSE(PortOpen());
    }
    EXPECT_EQ(Received(), c.received);
    EXPECT_GE(clock_.SleptMs(), c.sleptMin);
    EXPECT_LE(clock_.SleptMs(), c.sleptMax);
    const std::string out = recorders_.log.Out();
    if (c.autorunClosed) {
        EXPECT_NE(out.find("\nClose autiorun success!\n"), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find("Close autiorun success"), std::string::npos) << out;
    }
}

const std::string kUsbModemOne = "\r\n%USBMODEM: 1\r\n\r\nOK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareProductConfigTest,
    ::testing::Values(
        ProductConfigCase{"ThroughModemModeAndBack", {{"AT%USBMODEM?", {kUsbModemOne}}}, {}, "COM5",
                          {"AT%MODE=0", "AT%USBMODEM=1", "AT%USBMODEM?", "AT%MODE=1"}, 20000, 20000, true},
        ProductConfigCase{"RetriesARefusedUsbModemSettingThreeTimes", {{"AT%USBMODEM=1", {kError}}}, {}, "COM5",
                          {"AT%MODE=0", "AT%USBMODEM=1", "AT%USBMODEM=1", "AT%USBMODEM=1", "AT%MODE=1"}, 20000, 20000,
                          false},
        ProductConfigCase{"GivesUpOnAPortThatNeverComesBack", {}, {.registry = 0}, nullptr, {"AT%MODE=0"},
                          10000 + 59000, 10000 + 61000, false},
        // After AT%MODE=1 the modem leaves COM5 and comes back as COM8, by the end of the second pause.
        ProductConfigCase{"FindsAPortThatMovedAfterTheLastSwitch", {{"AT%USBMODEM?", {kUsbModemOne}}},
                          {.changeAtMs = 20000, .changeTo = 8}, "COM8",
                          {"AT%MODE=0", "AT%USBMODEM=1", "AT%USBMODEM?", "AT%MODE=1"}, 20000, 20000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancellation during the pause after AT%MODE= ends the switch within one 10 ms slice of the
// pause: no port search, no reopen, the port-lost result.
TEST_F(ModeSwitchingTest, CancellationDuringTheSwitchPauseEndsTheSwitch) {
    Start();
    struct CancellingClock : VirtualClock {
        void SleepMs(uint32_t ms) override {
            VirtualClock::SleepMs(ms);
            if (SleptMs() >= 4000) RequestCancel(0);
        }
    } cancelling;
    ScopedClock scoped(cancelling);
    int result = SelectMode(0, 1);
    ClearCancel(0);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(cancelling.SleptMs(), 4000u);
    EXPECT_FALSE(PortOpen());
    EXPECT_EQ(Received(), (Lines{"AT%MODE=1"}));
    EXPECT_EQ(recorders_.log.Err(),
              std::string("\n#Error: cancelled while the modem switches its mode\n\n") + kModeSwitchFailedGbk);
}

// After a cancelled step the recovery still returns a modem that answers to mode 0, at once (no
// pauses), and gives up after one attempt on a modem that answers nothing, each command bounded by
// a few seconds; after a stop (not after the front end's bound on a silent modem) it first waits
// for a modem that does not answer, once, up to the port search limit.
TEST_F(ModeSwitchingTest, RecoveryAfterACancellationIsShortAndStillSpeaks) {
    struct Case {
        const char* what;
        bool answers;
        CancelReason reason;
        int result;
        Lines sent;
        uint64_t waitedMs;  // the one long wait allowed besides the short commands
    };
    const Case cases[] = {
        {"answers", true, CancelReason::kStop, 1, {"AT%MODE?", "ATE1", "AT%MODE=0", "ATE1"}, 0},
        {"silent", false, CancelReason::kModemSilent, 4, {"AT%MODE?", "ATE1", "AT%MODE=0"}, 0},
        {"silent after a stop", false, CancelReason::kStop, 4, {"AT%MODE?", "AT", "ATE1", "AT%MODE=0"}, 10000},
    };
    SetPortSearchLimit(0, 10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PseudoTerminal pty;
        pty.LinkAsPort(portsDir_, 6);
        if (c.answers) {
            pty.AddRule({"AT%MODE?", {ModeReply(1)}});
            pty.SetDefaultReply({kOk});
        }
        pty.StartResponder();
        ASSERT_NE(com_Open(0, "COM6"), 0);
        VirtualClock stepping;
        stepping.SetStepPerReading(100);
        ScopedClock scoped(stepping);
        uint64_t start = stepping.NowMs();
        RequestCancel(0, c.reason);
        int result = RecoverSetting(0);
        ClearCancel(0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(stepping.SleptMs(), 0u);
        EXPECT_LT(stepping.NowMs() - start, c.waitedMs + 4 * (kCancelledRecoveryLimitSeconds + 2) * 1000u);
        EXPECT_GE(stepping.NowMs() - start, c.waitedMs);
        EXPECT_EQ(pty.ResponderLines(), c.sent);
        EXPECT_EQ(Channel(0).commandTimeLimit, 5000);
        com_Close(0);
    }
    SetPortSearchLimit(0, 0);
}

}  // namespace
}  // namespace fennwick
