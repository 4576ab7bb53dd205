// The probe's port and exchange against the simulated modem, through the platform's real port
// (a tty natively; the Win32 overlapped COM port under Wine).
//
// Time: the modem keeps real time, the probe runs on a VirtualClock whose sleeps take only a
// fraction of real time (VirtualClock(start, realFraction)). At fraction f the probe's clock runs
// 1/f times faster than the modem's, so a modem delay of d real milliseconds lands at about d/f on
// the probe's clock. Each test picks f so that the case stays fast and its margins stay wide:
// the late answer comes after 1000 ms real at f = 0.25 (about 4000 ms of the 5000 ms window),
// a silent modem costs 16 s of the probe's time in a third of a second, and a growing reply is
// watched at f = 0.5 so that the modem's 20 ms chunks always land between two 150 ms samples.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "probe/modem_probe.h"
#include "tests/support/modem_sim_fixture.h"

namespace fennwick {
namespace {

constexpr int kCom = 8;
constexpr int kAbsentCom = 12;  // nothing is ever served there

// Opens the modem's port; under Wine a port can need a moment after the prefix started.
bool OpenWithPatience(OverlappedPort& port, int com) {
    for (int round = 0; round < 30; ++round) {
        if (port.Open(com, 115200, 8, 1) == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits in real time (bounded) until the waiting count has stopped growing; returns it.
int SettledCount(OverlappedPort& port) {
    int last = -1;
    for (int round = 0; round < 100; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        int now = port.BytesWaiting();
        if (now > 0 && now == last) return now;
        last = now;
    }
    return last;
}

std::string ReadAll(OverlappedPort& port, int maximum = 1024) {
    std::vector<uint8_t> buffer(static_cast<size_t>(maximum));
    int got = port.Read(buffer.data(), maximum);
    return std::string(reinterpret_cast<char*>(buffer.data()), got > 0 ? static_cast<size_t>(got) : 0);
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& wanted) {
    size_t count = 0;
    for (const auto& line : lines) count += line == wanted ? 1 : 0;
    return count;
}

class ProbeOnModem : public ::testing::Test {
protected:
    void StartModem(std::vector<std::string> arguments) {
        SimulatedModemOptions options;
        options.arguments = std::move(arguments);
        options.com = kCom;
        options.registry = false;
        ASSERT_TRUE(modem_.Start(options)) << modem_.LastError();
        modem_.ExportEnvironment();
        ASSERT_TRUE(OpenWithPatience(probe_.port, kCom)) << "the modem's port did not open";
    }
    void TearDown() override { probe_.port.Close(); }

    SimulatedModem modem_;
    ModemProbe probe_;
};

TEST_F(ProbeOnModem, BytesBeforeAWriteAreGoneAfterIt) {
    StartModem({});
    const std::string gmr = "AT+GMR\r";
    ASSERT_EQ(probe_.port.Write(reinterpret_cast<const uint8_t*>(gmr.data()), 7), 7);
    ASSERT_GT(SettledCount(probe_.port), 20);  // the whole AT+GMR answer waits, unread

    const std::string at = "AT\r";
    ASSERT_EQ(probe_.port.Write(reinterpret_cast<const uint8_t*>(at.data()), 3), 3);
    EXPECT_LE(probe_.port.BytesWaiting(), 9);  // at most the new answer, never the old one
    ASSERT_EQ(SettledCount(probe_.port), 9);
    EXPECT_EQ(ReadAll(probe_.port), "AT\r\r\nOK\r\n");
}

TEST_F(ProbeOnModem, ReadWithASmallerMaximumLeavesTheRestWaiting) {
    StartModem({});
    const std::string gsn = "AT+GSN\r";
    ASSERT_EQ(probe_.port.Write(reinterpret_cast<const uint8_t*>(gsn.data()), 7), 7);
    const std::string answer = "AT+GSN\r\r\n356938035643809\r\n\r\nOK\r\n";
    ASSERT_EQ(SettledCount(probe_.port), static_cast<int>(answer.size()));
    EXPECT_EQ(ReadAll(probe_.port, 10), answer.substr(0, 10));
    EXPECT_EQ(probe_.port.BytesWaiting(), static_cast<int>(answer.size() - 10));
    EXPECT_EQ(ReadAll(probe_.port), answer.substr(10));
    EXPECT_EQ(probe_.port.BytesWaiting(), 0);
    EXPECT_EQ(ReadAll(probe_.port), "");
}

TEST_F(ProbeOnModem, APortWithoutDeviceStaysClosed) {
    StartModem({});
    OverlappedPort absent;
    EXPECT_EQ(absent.Open(kAbsentCom, 115200, 8, 1), 0);
    EXPECT_EQ(absent.IsOpen(), 0);
    uint8_t buffer[4] = {};
    EXPECT_EQ(absent.Write(buffer, 4), 0);
    EXPECT_EQ(absent.BytesWaiting(), 0);
    EXPECT_EQ(absent.Read(buffer, 4), 0);
    EXPECT_EQ(absent.Close(), 1);
    EXPECT_EQ(absent.Close(), 1);
    EXPECT_EQ(probe_.port.Close(), 1);
    EXPECT_EQ(probe_.port.Close(), 1);
    EXPECT_EQ(probe_.port.IsOpen(), 0);
    EXPECT_EQ(probe_.port.BytesWaiting(), 0);
}

struct IdentityCase {
    const char* name;
    const char* echo;
};

class IdentityFromModem : public ProbeOnModem, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityFromModem, IsReadWithEchoOnOrOff) {
    StartModem({"--echo", GetParam().echo, "--software-version", "PLV_AT_BX470CAT14_V1.0.7", "--firmware",
                "BD_PLVBX470A1V1.0.0B01", "--imei", "490154203237518"});
    VirtualClock clock(1'000'000, 0.1);
    ScopedClock scoped(clock);
    EXPECT_TRUE(probe_.IsAlive());
    InternalVersionRecord record;
    EXPECT_EQ(probe_.QueryInternalVersion(record), 1);
    EXPECT_STREQ(record.softwareVersion, "PLV_AT_BX470CAT14_V1.0.7");
    char firmware[kFirmwareTextSize];
    EXPECT_EQ(probe_.QueryFirmwareVersion(firmware), 1);
    EXPECT_STREQ(firmware, "BD_PLVBX470A1V1.0.0B01");
    char imei[16] = {};
    EXPECT_EQ(probe_.QueryImei(imei), 1);
    EXPECT_STREQ(imei, "490154203237518");
    // AT answered "OK" CR, so ATI was never needed; every query went out once, ending in CR.
    EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"AT", "AT+BIVN", "AT+GMR", "AT+GSN"}));
    EXPECT_EQ(probe_.command, "AT+GSN\r");
}

INSTANTIATE_TEST_SUITE_P(Echo, IdentityFromModem,
                         ::testing::Values(IdentityCase{"On", "1"}, IdentityCase{"Off", "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeOnModem, ALateAnswerStillCountsInTheFirstAttempt) {
    StartModem({"--echo", "0", "--late", "AT+BIVN:1000"});
    VirtualClock clock(1'000'000, 0.25);
    ScopedClock scoped(clock);
    const uint64_t before = clock.NowMs();
    InternalVersionRecord record;
    ASSERT_EQ(probe_.QueryInternalVersion(record), 1);
    EXPECT_STREQ(record.softwareVersion, "PLV_AT_BX470CAT14_V1.0.7");
    EXPECT_EQ(CountOf(modem_.Commands(), "AT+BIVN"), 1u);
    // The answer really was late on the probe's clock, and inside the first window.
    const uint64_t spent = clock.NowMs() - before;
    EXPECT_GE(spent, 2000u);
    EXPECT_LE(spent, 5000u + 300u);
}

TEST_F(ProbeOnModem, AnAnswerOnlyToTheSecondSendingIsTaken) {
    StartModem({"--echo", "0", "--answer-on", "AT+GSN:2", "--imei", "35693803564ABCD"});
    VirtualClock clock(1'000'000, 0.1);
    ScopedClock scoped(clock);
    char imei[16] = {};
    ASSERT_EQ(probe_.QueryImei(imei), 1);
    EXPECT_STREQ(imei, "35693803564ABCD");
    EXPECT_EQ(CountOf(modem_.Commands(), "AT+GSN"), 2u);
    EXPECT_EQ(modem_.Events("ignored").size(), 1u);
}

TEST_F(ProbeOnModem, AGrowingReplyIsReadWhenTheWindowCloses) {
    StartModem({"--echo", "0", "--growing", "AT+GMR:20"});
    VirtualClock clock(1'000'000, 0.5);
    ScopedClock scoped(clock);
    const uint64_t before = clock.NowMs();
    std::string reply;
    const std::string body = probe_.SendCommand("AT+GMR", reply);
    const uint64_t spent = clock.NowMs() - before;
    EXPECT_GT(spent, 5000u);  // the reply never settled: the window ran out
    EXPECT_EQ(probe_.rawReply.size(), 256u);
    EXPECT_EQ(probe_.rawReply.substr(0, 12), "\r\n+GROW:0000");
    EXPECT_EQ(body, probe_.rawReply.substr(2));
    EXPECT_EQ(CountOf(modem_.Commands(), "AT+GMR"), 1u);
    // What was left behind is purged by the next command.
    const std::string at = "AT\r";
    ASSERT_EQ(probe_.port.Write(reinterpret_cast<const uint8_t*>(at.data()), 3), 3);
    ASSERT_EQ(SettledCount(probe_.port), 6);
    EXPECT_EQ(ReadAll(probe_.port), "\r\nOK\r\n");
}

TEST_F(ProbeOnModem, ASilentModemGivesErrorAfterThreeBoundedAttempts) {
    StartModem({"--silent", "AT+BIVN"});
    VirtualClock clock(1'000'000, 0.02);
    ScopedClock scoped(clock);
    const uint64_t before = clock.NowMs();
    std::string reply = "untouched";
    EXPECT_EQ(probe_.SendCommand("AT+BIVN", reply), "error");
    EXPECT_EQ(reply, "untouched");
    const uint64_t spent = clock.NowMs() - before;
    EXPECT_GE(spent, 3u * 5000u);
    EXPECT_LE(spent, 3u * 5300u);
    EXPECT_TRUE(modem_.WaitForCommand("AT+BIVN", 5000, 3));
    EXPECT_EQ(modem_.Events("ignored").size(), 3u);

    InternalVersionRecord record;
    std::memset(&record, 'x', sizeof record);
    clock.SetRealFraction(0.0);
    EXPECT_EQ(probe_.QueryInternalVersion(record), 0);
    EXPECT_EQ(record.softwareVersion[0], '\0');  // cleared, so the version reads as none yet
}

}  // namespace
}  // namespace fennwick
