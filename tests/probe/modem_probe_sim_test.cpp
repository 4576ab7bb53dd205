// The probe's port and exchange against the simulated modem, through the platform's real port
// (a tty natively; the Win32 overlapped COM port under Wine).
//
// Time: the modem keeps real time, the probe runs on a GatedClock: its sleeps cost no real time,
// and where the modem's answer matters a sleep holds (in real time, bounded) until that answer is
// whole in the port. So a modem held up by a busy machine delays the test, never fails it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "tests/support/gated_clock.h"
#include "probe/modem_probe.h"
#include "tests/probe/probe_port_waits.h"
#include "tests/support/modem_sim_fixture.h"

namespace fennwick {
namespace {

using testing::OpenWithPatience;
using testing::WaitForWaiting;

constexpr int kCom = 8;
constexpr int kAbsentCom = 12;  // nothing is ever served there

// True when the last answer the modem sent that holds `text` waits whole in the port.
bool AnswerWaiting(const SimulatedModem& modem, OverlappedPort& port, const std::string& text) {
    size_t size = 0;
    for (const SimTranscriptEntry& entry : modem.Transcript())
        if (entry.dir == "tx" && entry.bytes.find(text) != std::string::npos) size = entry.bytes.size();
    return size > 0 && port.BytesWaiting() >= static_cast<int>(size);
}

// True when the modem's answer to the last sending of `command` (no CR) waits whole in the port.
bool AnswerToLastSendingWaiting(const SimulatedModem& modem, OverlappedPort& port, const std::string& command) {
    size_t size = 0;
    bool sent = false;
    for (const SimTranscriptEntry& entry : modem.Transcript()) {
        if (entry.dir == "rx" && entry.cmd == command) {
            sent = true;
            size = 0;
        } else if (sent && size == 0 && entry.dir == "tx") {
            size = entry.bytes.size();
        }
    }
    return size > 0 && port.BytesWaiting() >= static_cast<int>(size);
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
    size_t commandsBefore_ = 0;  // sendings of an earlier exchange, for gates that count them
};

TEST_F(ProbeOnModem, BytesBeforeAWriteAreGoneAfterIt) {
    StartModem({});
    const std::string gmr = "AT+GMR\r";
    ASSERT_EQ(probe_.port.Write(reinterpret_cast<const uint8_t*>(gmr.data()), 7), 7);
    const std::string gmrAnswer = "AT+GMR\r\r\nBX470-CAT14\r\nBD_PLVBX470A1V1.0.0B01\r\n\r\nOK\r\n";
    ASSERT_EQ(WaitForWaiting(probe_.port, static_cast<int>(gmrAnswer.size())), static_cast<int>(gmrAnswer.size()));

    const std::string at = "AT\r";
    ASSERT_EQ(probe_.port.Write(reinterpret_cast<const uint8_t*>(at.data()), 3), 3);
    EXPECT_LE(probe_.port.BytesWaiting(), 9);  // at most the new answer, never the old one
    ASSERT_EQ(WaitForWaiting(probe_.port, 9), 9);
    EXPECT_EQ(ReadAll(probe_.port), "AT\r\r\nOK\r\n");
}

TEST_F(ProbeOnModem, ReadWithASmallerMaximumLeavesTheRestWaiting) {
    StartModem({});
    const std::string gsn = "AT+GSN\r";
    ASSERT_EQ(probe_.port.Write(reinterpret_cast<const uint8_t*>(gsn.data()), 7), 7);
    const std::string answer = "AT+GSN\r\r\n356938035643809\r\n\r\nOK\r\n";
    ASSERT_EQ(WaitForWaiting(probe_.port, static_cast<int>(answer.size())), static_cast<int>(answer.size()));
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
    // Every sleep of the probe waits until the answer to what it sent last is whole in the port
    // ("AT" from IsAlive before the first query sets the command).
    testing::GatedClock clock;
    clock.HoldEverySleep([&] {
        const std::string sent = probe_.command.empty() ? "AT" : probe_.command.substr(0, probe_.command.size() - 1);
        return AnswerToLastSendingWaiting(modem_, probe_.port, sent);
    });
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
    EXPECT_FALSE(clock.GateTimedOut());
}

INSTANTIATE_TEST_SUITE_P(Echo, IdentityFromModem,
                         ::testing::Values(IdentityCase{"On", "1"}, IdentityCase{"Off", "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeOnModem, ALateAnswerStillCountsInTheFirstAttempt) {
    StartModem({"--echo", "0", "--late", "AT+BIVN:1000"});
    // The probe's sleeps wait for the late answer, however long the modem takes in real time.
    testing::GatedClock clock;
    clock.HoldEverySleep([&] { return AnswerToLastSendingWaiting(modem_, probe_.port, "AT+BIVN"); });
    ScopedClock scoped(clock);
    const uint64_t before = clock.NowMs();
    InternalVersionRecord record;
    ASSERT_EQ(probe_.QueryInternalVersion(record), 1);
    EXPECT_STREQ(record.softwareVersion, "PLV_AT_BX470CAT14_V1.0.7");
    EXPECT_EQ(CountOf(modem_.Commands(), "AT+BIVN"), 1u);
    EXPECT_FALSE(clock.GateTimedOut());
    // The answer came 1000 ms after the command on the modem's own clock, and the probe took it
    // in its first window.
    int64_t received = -1, answered = -1;
    for (const SimTranscriptEntry& entry : modem_.Transcript()) {
        if (entry.dir == "rx" && entry.cmd == "AT+BIVN") received = entry.t;
        if (entry.dir == "tx" && received >= 0 && answered < 0) answered = entry.t;
    }
    ASSERT_GE(received, 0);
    EXPECT_GE(answered - received, 1000);
    EXPECT_LE(clock.NowMs() - before, 5000u + 300u);
}

TEST_F(ProbeOnModem, AnAnswerOnlyToTheSecondSendingIsTaken) {
    StartModem({"--echo", "0", "--answer-on", "AT+GSN:2", "--imei", "35693803564ABCD"});
    // First sending: the sleeps wait until the modem has read and dropped it. The probe samples
    // every 150 ms in pairs, so its first window ends 5100 ms after the write; from then on (the
    // second sending) every sleep waits for the answer to be whole in the port.
    testing::GatedClock clock;
    const uint64_t start = clock.NowMs();
    clock.HoldEverySleep([&] {
        if (clock.NowMs() <= start + probe_.replyWindow + 100) return modem_.Events("ignored").size() >= 1;
        return AnswerWaiting(modem_, probe_.port, "35693803564ABCD");
    });
    ScopedClock scoped(clock);
    char imei[16] = {};
    ASSERT_EQ(probe_.QueryImei(imei), 1);
    EXPECT_STREQ(imei, "35693803564ABCD");
    EXPECT_EQ(CountOf(modem_.Commands(), "AT+GSN"), 2u);
    EXPECT_EQ(modem_.Events("ignored").size(), 1u);
    EXPECT_FALSE(clock.GateTimedOut());
}

TEST_F(ProbeOnModem, AGrowingReplyIsReadWhenTheWindowCloses) {
    StartModem({"--echo", "0", "--growing", "AT+GMR:20"});
    // Each sleep of the probe waits until more of the reply has come, so it never looks settled.
    testing::GatedClock clock;
    int seen = 0;
    clock.HoldEverySleep([&] {
        const int now = probe_.port.BytesWaiting();
        if (now <= seen) return false;
        seen = now;
        return true;
    });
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
    EXPECT_FALSE(clock.GateTimedOut());
    clock.Release();
    // What was left behind is purged by the next command.
    const std::string at = "AT\r";
    ASSERT_EQ(probe_.port.Write(reinterpret_cast<const uint8_t*>(at.data()), 3), 3);
    ASSERT_EQ(WaitForWaiting(probe_.port, 6), 6);
    EXPECT_EQ(ReadAll(probe_.port), "\r\nOK\r\n");
}

TEST_F(ProbeOnModem, ASilentModemGivesErrorAfterThreeBoundedAttempts) {
    StartModem({"--silent", "AT+BIVN"});
    // Nothing answers, so the windows pass on the virtual clock alone. But each sending must have
    // reached the modem before the next one (a write first empties the port both ways): the probe
    // samples in pairs of 150 ms steps, so attempt k (from 0) writes at k * 5100 ms, and every sleep
    // waits until the modem has received as many sendings as were made by then.
    testing::GatedClock clock;
    auto sendingsReceived = [&](uint64_t start) {
        return [&, start] {
            const size_t made = 1 + static_cast<size_t>((clock.NowMs() - start - 1) / 5100);
            return CountOf(modem_.Commands(), "AT+BIVN") >= made + commandsBefore_;
        };
    };
    ScopedClock scoped(clock);
    const uint64_t before = clock.NowMs();
    clock.HoldEverySleep(sendingsReceived(before));
    std::string reply = "untouched";
    EXPECT_EQ(probe_.SendCommand("AT+BIVN", reply), "error");
    EXPECT_EQ(reply, "untouched");
    const uint64_t spent = clock.NowMs() - before;
    EXPECT_EQ(spent, 3u * 5100u);
    EXPECT_TRUE(modem_.WaitForCommand("AT+BIVN", 5000, 3));
    EXPECT_TRUE(modem_.WaitForEvent("ignored", 5000, 3));
    EXPECT_EQ(modem_.Events("ignored").size(), 3u);
    EXPECT_FALSE(clock.GateTimedOut());

    InternalVersionRecord record;
    std::memset(&record, 'x', sizeof record);
    commandsBefore_ = 3;
    clock.HoldEverySleep(sendingsReceived(clock.NowMs()));
    EXPECT_EQ(probe_.QueryInternalVersion(record), 0);
    EXPECT_FALSE(clock.GateTimedOut());
    EXPECT_EQ(record.softwareVersion[0], '\0');  // cleared, so the version reads as none yet
}

}  // namespace
}  // namespace fennwick
