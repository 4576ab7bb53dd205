// The probe exchange and the liveness checks against a scripted peer on a pseudo-terminal. The
// probe decides that a reply is whole when the line stayed unchanged over a settle step, so while
// the peer answers, the probe's sleeps take their full time in real time (a peer thread held up on
// a busy machine must not look like a finished reply, nor its reply window run out early). Where
// nothing answers, little real time passes and the windows run out quickly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "probe/modem_probe.h"
#include "tests/probe/test_ports_dir.h"
#include "tests/support/gated_clock.h"
#include "tests/support/pseudo_terminal.h"

namespace fennwick {
namespace {

using testing::PseudoTerminal;

constexpr int kPort = 6;

class ProbeOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        portsDir_ = testing::MakeTestPortsDir("fennwick-probe-");
        pty_ = std::make_unique<PseudoTerminal>();
        pty_->LinkAsPort(portsDir_, kPort);
    }
    void TearDown() override {
        probe_.port.Close();
        pty_.reset();
        std::filesystem::remove_all(portsDir_);
    }

    void Answer(const std::string& command, std::vector<std::string> pieces) {
        pty_->AddRule({command, std::move(pieces)});
    }
    void Start(bool echo) {
        pty_->SetEcho(echo);
        pty_->StartResponder();
        ASSERT_EQ(probe_.port.Open(kPort, 115200, 8, 1), 1);
    }
    // The lines the peer has received, once `count` of them are there (bounded wait).
    std::vector<std::string> Lines(size_t count) {
        for (int round = 0; round < 2000 && pty_->ResponderLines().size() < count; ++round)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pty_->ResponderLines();
    }

    VirtualClock clock_{1'000'000, 1.0};
    ScopedClock scoped_{clock_};
    std::filesystem::path portsDir_;
    std::unique_ptr<PseudoTerminal> pty_;
    ModemProbe probe_;
};

TEST_F(ProbeOnPty, SendCommandEndsTheLineWithCrAloneAndReturnsTheBody) {
    Answer("AT+GSN", {"\r\n356938035643809\r\n\r\nOK\r\n"});
    Start(true);
    std::string reply;
    EXPECT_EQ(probe_.SendCommand("AT+GSN", reply), "356938035643809\r\n\r\nOK\r\n");
    EXPECT_EQ(reply, "356938035643809\r\n\r\nOK\r\n");
    EXPECT_EQ(probe_.command, "AT+GSN\r");
    EXPECT_EQ(probe_.rawReply, "AT+GSN\r\r\n356938035643809\r\n\r\nOK\r\n");
    EXPECT_EQ(pty_->ResponderReceived(), "AT+GSN\r");
}

TEST_F(ProbeOnPty, EchoOnAndOffGiveTheSameBody) {
    Answer("AT+GMR", {"\r\nBX470-CAT14\r\nFW-1\r\n\r\nOK\r\n"});
    Start(false);
    std::string withoutEcho;
    probe_.SendCommand("AT+GMR", withoutEcho);
    pty_->SetEcho(true);
    std::string withEcho;
    probe_.SendCommand("AT+GMR", withEcho);
    EXPECT_EQ(withEcho, "BX470-CAT14\r\nFW-1\r\n\r\nOK\r\n");
    EXPECT_EQ(withEcho, withoutEcho);
    EXPECT_NE(probe_.rawReply.find("AT+GMR\r"), std::string::npos);  // the echo really was there
}

TEST_F(ProbeOnPty, AReplyWithoutCrLfIsAnErrorAndLeavesTheReplyAlone) {
    Answer("AT+GSN", {"OK\r"});
    Start(false);
    std::string reply = "untouched";
    EXPECT_EQ(probe_.SendCommand("AT+GSN", reply), "error");
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(Lines(1).size(), 1u);  // an answer came, so there was no second sending
}

class SilentPeer : public ProbeOnPty, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(SilentPeer, GivesErrorAfterThreeSendingsAndABoundedWait) {
    // GetParam(): where the 32-bit tick stands when the exchange begins.
    testing::GatedClock clock(clock_.NowMs() + GetParam());
    ScopedClock scoped(clock);
    // Nothing answers, but each sending must still reach the peer before the next one: the probe
    // purges the line before it writes, which drops bytes the peer has not yet read. Every sleep
    // of the probe holds until the peer has read all it was sent; the windows pass in virtual time.
    clock.HoldEverySleep([this] { return pty_->UnreadOnMaster() == 0; });
    Start(false);
    const uint64_t before = clock.NowMs();
    std::string reply;
    EXPECT_EQ(probe_.SendCommand("AT+BIVN", reply), "error");
    const uint64_t spent = clock.NowMs() - before;
    EXPECT_FALSE(clock.GateTimedOut());
    // Each attempt waits out its 5000 ms window in steps of 300 ms, also across a tick wrap.
    EXPECT_GE(spent, 3u * 5000u);
    EXPECT_LE(spent, 3u * 5300u);
    EXPECT_EQ(Lines(3), (std::vector<std::string>{"AT+BIVN", "AT+BIVN", "AT+BIVN"}));
}

// The clock starts at 1'000'000 ms; the second value puts the tick's wrap into the first window.
INSTANTIATE_TEST_SUITE_P(Tick, SilentPeer, ::testing::Values(0u, (uint64_t{1} << 32) - 1'000'000u - 2'000u));

TEST_F(ProbeOnPty, QueriesFillTheIdentityFromTheExchange) {
    Answer("AT+BIVN", {"\r\nA,B,C,D,E,F,G,H,I,J,PLV_AT_BX470CAT14_V1.0.7 \r\n\r\nOK\r\n"});
    Answer("AT+GMR", {"\r\nBX470-CAT14\r\nBD_PLVBX470A1V1.0.0B01\r\n\r\nOK\r\n"});
    Answer("AT+GSN", {"\r\n356938035643809\r\n\r\nOK\r\n"});
    Start(true);

    InternalVersionRecord record;
    ASSERT_EQ(probe_.QueryInternalVersion(record), 1);
    EXPECT_STREQ(record.softwareVersion, "PLV_AT_BX470CAT14_V1.0.7");
    EXPECT_STREQ(record.slots3to10[7], "J");
    char firmware[kFirmwareTextSize];
    ASSERT_EQ(probe_.QueryFirmwareVersion(firmware), 1);
    EXPECT_STREQ(firmware, "BD_PLVBX470A1V1.0.0B01");
    char imei[16] = {};
    ASSERT_EQ(probe_.QueryImei(imei), 1);
    EXPECT_STREQ(imei, "356938035643809");
    EXPECT_EQ(Lines(3), (std::vector<std::string>{"AT+BIVN", "AT+GMR", "AT+GSN"}));
}

TEST_F(ProbeOnPty, FailedQueriesLeaveClearedResultsAndTheImeiUntouched) {
    Answer("AT+BIVN", {"\r\nOK\r\n"});  // body too short to parse
    Start(false);
    InternalVersionRecord record;
    std::memset(&record, 'x', sizeof record);
    EXPECT_EQ(probe_.QueryInternalVersion(record), 1);
    EXPECT_EQ(std::string(FieldText(record.softwareVersion, sizeof record.softwareVersion)), "");
    EXPECT_EQ(std::string(FieldText(record.slot1, sizeof record.slot1)), "");

    clock_.SetRealFraction(0.0);  // nothing answers AT+GMR or AT+GSN: let the windows run out at once
    char firmware[kFirmwareTextSize];
    std::memset(firmware, 'x', sizeof firmware);
    EXPECT_EQ(probe_.QueryFirmwareVersion(firmware), 0);
    EXPECT_EQ(firmware[0], '\0');
    char imei[16] = "keep";
    EXPECT_EQ(probe_.QueryImei(imei), 0);
    EXPECT_STREQ(imei, "keep");
}

struct LivenessCase {
    const char* name;
    std::vector<std::string> atReply;
    std::vector<std::string> atiReply;
    bool checkAt;
    bool alive;
    std::vector<std::string> linesSent;  // by IsAlive
};

class Liveness : public ProbeOnPty, public ::testing::WithParamInterface<LivenessCase> {};

TEST_P(Liveness, AtThenAtiOnlyWhenNeeded) {
    Answer("AT", GetParam().atReply);
    Answer("ATI", GetParam().atiReply);
    Start(false);
    EXPECT_EQ(probe_.IsAlive(), GetParam().alive);
    EXPECT_EQ(Lines(GetParam().linesSent.size()), GetParam().linesSent);
    EXPECT_EQ(probe_.CheckAt(), GetParam().checkAt);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Liveness,
    ::testing::Values(
        LivenessCase{"OkCrToAt", {"\r\nOK\r\n"}, {}, true, true, {"AT"}},
        LivenessCase{"OkWithoutCrToAtButToAti", {"\r\nOK"}, {"\r\nOK"}, false, true, {"AT", "ATI"}},
        LivenessCase{"OkOnlyToAti", {}, {"\r\nManufacturer\r\nOK\r\n"}, false, true, {"AT", "ATI"}},
        LivenessCase{"ErrorToBoth", {"\r\nERROR\r\n"}, {"\r\nERROR\r\n"}, false, false, {"AT", "ATI"}},
        LivenessCase{"OkAfterTheFirst127Bytes", {std::string(130, '.') + "OK\r\n"}, {std::string(130, '.') + "OK"},
                     false, false, {"AT", "ATI"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick
