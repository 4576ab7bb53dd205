// The simulated modem as a client of the tool sees it, through its pseudo-terminal: AT framing and
// echo, identity answers, re-enumeration (link and registry), the block protocol with its
// checksums, rejections and faults, the transcript and the store folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tests/support/archive_builder.h"
#include "tests/support/file_contents.h"
#include "tests/support/modem_sim_fixture.h"

namespace fennwick {
namespace {

constexpr int kWait = 5000;  // bound for any single answer

uint16_t Checksum(const std::vector<uint8_t>& bytes) {
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum ^= static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8));
    return sum;
}

std::string WithChecksum(std::vector<uint8_t> frame) {
    uint16_t sum = Checksum(frame);
    frame.push_back(static_cast<uint8_t>(sum));
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    return std::string(frame.begin(), frame.end());
}

std::string HeaderBlock(const std::vector<uint8_t>& header, uint16_t blockSize = 16384) {
    std::vector<uint8_t> f = {0xAA, 0x73, static_cast<uint8_t>(blockSize), static_cast<uint8_t>(blockSize >> 8)};
    f.insert(f.end(), header.begin(), header.end());
    return WithChecksum(f);
}

std::string DataBlock(const std::vector<uint8_t>& payload, size_t from, size_t n) {
    std::vector<uint8_t> f = {0xAA, 0x00};
    f.insert(f.end(), payload.begin() + static_cast<long>(from), payload.begin() + static_cast<long>(from + n));
    if ((2 + n) % 2) f.push_back(0x5A);
    return WithChecksum(f);
}

std::vector<uint8_t> Payload(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 131 + 7) ^ (i >> 8));
    return p;
}

// One simulated modem and a client on its first port.
class Sim : public ::testing::Test {
protected:
    void Launch(std::vector<std::string> arguments, int com = 5) {
        ASSERT_TRUE(modem.Start(std::move(arguments), com)) << modem.LastError();
        ASSERT_TRUE(port.Open(modem.DevicePath(com)));
    }
    // Sends a command line and returns everything up to its final reply (or what came in kWait).
    std::string Ask(const std::string& line) {
        EXPECT_TRUE(port.Write(line));
        std::string reply;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (reply.find("\r\nOK\r\n") == std::string::npos && reply.find("\r\nERROR\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            reply += port.ReadFor(20);
        return reply;
    }
    std::string Ack(const std::string& frame, size_t bytes = 2) {
        EXPECT_TRUE(port.Write(frame));
        std::string reply;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (reply.size() < bytes && std::chrono::steady_clock::now() < end) reply += port.ReadFor(10);
        return reply;
    }
    // Sends a whole archive: AT%LOAD, header block, every data block; each must be accepted.
    void SendArchive(const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload, uint16_t blockSize) {
        ASSERT_EQ(Ask("AT%LOAD\r\n"), "\r\nOK\r\n");
        ASSERT_EQ(Ack(HeaderBlock(header, blockSize)), "\xAA\x01");
        for (size_t sent = 0; sent < payload.size();) {
            size_t n = std::min<size_t>(blockSize, payload.size() - sent);
            ASSERT_EQ(Ack(DataBlock(payload, sent, n)), "\xAA\x01") << "block at " << sent;
            sent += n;
        }
    }

    SimulatedModem modem;
    SimPortClient port;
};

TEST_F(Sim, FramesAnswersForBothLineEndsWithAndWithoutEcho) {
    Launch({});
    struct Case {
        const char* send;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"AT\r\n", "AT\r\r\nOK\r\n"},
        {"AT%MODE?\r\n", "AT%MODE?\r\r\n%MODE: 0\r\n\r\nOK\r\n"},
        {"AT%FOO\r\n", "AT%FOO\r\r\nERROR\r\n"},
        {"ATE0\r\n", "ATE0\r\r\nOK\r\n"},  // the command itself is still echoed
        {"AT\r", "\r\nOK\r\n"},
        {"\r\nAT%USBMODEM?\r\n", "\r\n%USBMODEM: 1\r\n\r\nOK\r\n"},  // an empty line is ignored
        {"AT%USBMODEM=0\r\n", "\r\nOK\r\n"},
        {"AT%USBMODEM?\r\n", "\r\n%USBMODEM: 0\r\n\r\nOK\r\n"},
        {"AT%LOAD\r\n", "\r\nERROR\r\n"},  // not in download mode
        {"AT%PROG=2\r\n", "\r\nERROR\r\n"},  // nothing to program
        {"AT%DEBUG=99\r\n", "\r\nOK\r\n"},
        {"AT+IPR=115200\r\n", "\r\nOK\r\n"},
        {"ATE1\r\n", "\r\nOK\r\n"},
        {"AT%NVCLEAN\r\n", "AT%NVCLEAN\r\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(c.send), c.expect) << c.send;
    EXPECT_EQ(modem.Commands().size(), cases.size());
    EXPECT_EQ(modem.Commands()[1], "AT");
    EXPECT_EQ(modem.Commands()[6], "AT%USBMODEM?");
}

TEST_F(Sim, AnswersTheIdentityQueries) {
    Launch({"--echo", "0", "--software-version", "PLV_AT_BX470CAT14_V9.9.9", "--firmware", "FW-TEXT-1", "--imei",
            "35693803564380A"});
    const std::string bivn = Ask("AT+BIVN\r");
    ASSERT_EQ(bivn.rfind("\r\n", 0), 0u);
    const std::string line = bivn.substr(2, bivn.find("\r\n", 2) - 2);
    size_t comma = std::string::npos;
    for (int k = 0; k < 10; ++k) comma = line.find(',', comma + 1);
    ASSERT_NE(comma, std::string::npos);
    // The eleventh field is the version and one more character before the CR LF.
    EXPECT_EQ(line.substr(comma + 1), "PLV_AT_BX470CAT14_V9.9.9 ");
    const std::string gmr = Ask("AT+GMR\r");
    EXPECT_NE(gmr.find("\r\nFW-TEXT-1\r\n\r\nOK\r\n"), std::string::npos) << gmr;
    EXPECT_EQ(gmr.find("FW-TEXT-1"), gmr.find("\r\n", 2) + 2) << "firmware text on the second line";
    EXPECT_EQ(Ask("AT+GSN\r"), "\r\n35693803564380A\r\n\r\nOK\r\n");
    EXPECT_NE(Ask("ATI\r").find("\r\nOK\r\n"), std::string::npos);
}

TEST_F(Sim, ReEnumeratesUnderTheNextNumbersAndKeepsTheRegistryTrue) {
    Launch({"--echo", "0", "--reenum-com", "7,5", "--reenum-delay-ms", "50", "--reenum-gap-ms", "100"});
    const std::string link5 = modem.PortsDir() + "/com5";
    const std::string link7 = modem.PortsDir() + "/com7";
    EXPECT_EQ(modem.RegisteredPortName(), "COM5");

    ASSERT_EQ(Ask("AT%MODE=1\r\n"), "\r\nOK\r\n");
    // The registry says "gone" as soon as the OK is out.
    EXPECT_EQ(modem.RegisteredPortName(), "");
    ASSERT_TRUE(modem.WaitForEvent("reenumerate", kWait));
    EXPECT_EQ(modem.Events("gone").front().members.count("returns"), 0u);  // it said it would return
    EXPECT_FALSE(std::filesystem::is_symlink(link5));
    ASSERT_TRUE(std::filesystem::is_symlink(link7));
    EXPECT_EQ(modem.RegisteredPortName(), "COM7");
    // The old connection is dead.
    std::string dead;
    EXPECT_FALSE(port.Write("AT\r") && port.ReadUntil("OK", 200, dead));

    port.Close();
    ASSERT_TRUE(port.Open(modem.DevicePath(7)));
    EXPECT_EQ(Ask("AT%MODE?\r\n"), "\r\n%MODE: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(Ask("AT%MODE=0\r\n"), "\r\nOK\r\n");
    ASSERT_TRUE(modem.WaitForEvent("reenumerate", kWait, 2));
    EXPECT_TRUE(std::filesystem::is_symlink(link5));
    EXPECT_FALSE(std::filesystem::is_symlink(link7));
    EXPECT_EQ(modem.RegisteredPortName(), "COM5");
    const auto events = modem.Events("reenumerate");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].com, 7);
    EXPECT_EQ(events[1].com, 5);
    port.Close();
    ASSERT_TRUE(port.Open(modem.DevicePath(5)));
    EXPECT_EQ(Ask("AT%MODE?\r\n"), "\r\n%MODE: 0\r\n\r\nOK\r\n");
}

// A client that reacts to the OK of AT%MODE= (the tool closes the port, pauses and opens the same
// name again) finds neither a registry entry nor a port link that leads to the old port, although
// the modem stays on the bus for a while after its OK.
TEST_F(Sim, AClientReactingToTheModeSwitchOkCannotOpenTheOldPortAgain) {
    Launch({"--echo", "0", "--reenum-delay-ms", "1000", "--reenum-gap-ms", "50"});
    const std::string link5 = modem.PortsDir() + "/com5";
    ASSERT_EQ(Ask("AT%MODE=1\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.RegisteredPortName(), "");
    EXPECT_FALSE(std::filesystem::is_symlink(link5));
    SimPortClient again;
    EXPECT_FALSE(again.Open(modem.DevicePath(5)));
    // It comes back under the same name, and that is the new port.
    ASSERT_TRUE(modem.WaitForEvent("reenumerate", kWait));
    ASSERT_TRUE(again.Open(modem.DevicePath(5)));
    ASSERT_TRUE(again.Write("AT%MODE?\r\n"));
    std::string reply;
    EXPECT_TRUE(again.ReadUntil("OK\r\n", kWait, reply));
    EXPECT_EQ(reply, "\r\n%MODE: 1\r\n\r\nOK\r\n");
}

// Waits (at most kWait) until the transcript holds an event of either name; returns that name, or
// "" when neither came.
std::string FirstOfEvents(const SimulatedModem& modem, const std::string& one, const std::string& other) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& name : {one, other})
            if (!modem.Events(name).empty()) return name;
        usleep(5000);
    }
    return "";
}

// The modem leaves the bus only once its OK to AT%MODE= has been read: closing the pty earlier
// drops what the client has not read yet, and a client that was held up for a moment would see a
// lost port instead of the OK.
TEST_F(Sim, LeavesTheBusOnlyOnceItsModeSwitchOkHasBeenRead) {
    Launch({"--echo", "0", "--reenum-delay-ms", "0", "--reenum-gap-ms", "50"});
    ASSERT_TRUE(port.Write("AT%MODE=1\r\n"));
    // The client reads only once the modem's time to leave has come.
    ASSERT_NE(FirstOfEvents(modem, "leave-waits", "gone"), "");
    std::string reply;
    EXPECT_TRUE(port.ReadUntil("\r\nOK\r\n", kWait, reply)) << "the OK went with the port: " << reply;
    EXPECT_EQ(reply, "\r\nOK\r\n");
    ASSERT_TRUE(modem.WaitForEvent("gone", kWait));
    auto waits = modem.Events("leave-waits");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits.front().members["unread"], "6");  // "\r\nOK\r\n"
    EXPECT_EQ(modem.Events("gone").front().members.count("unread"), 0u);  // everything was read
    ASSERT_TRUE(modem.WaitForEvent("reenumerate", kWait));
}

// A client that never reads the OK does not keep the modem on the bus: after 5 s without a read
// it leaves all the same, and says how much was left unread.
TEST_F(Sim, AnOkNobodyReadsHoldsTheModemOnlyForAWhile) {
    Launch({"--echo", "0", "--reenum-delay-ms", "0", "--reenum-gap-ms", "50"});
    ASSERT_TRUE(port.Write("AT%MODE=1\r\n"));
    ASSERT_TRUE(modem.WaitForEvent("leave-waits", kWait));
    port.Close();
    ASSERT_TRUE(modem.WaitForEvent("reenumerate", 4 * kWait));
    auto gone = modem.Events("gone");
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone.front().members["unread"], "6");
    ASSERT_TRUE(port.Open(modem.DevicePath(5)));
    EXPECT_EQ(Ask("AT%MODE?\r\n"), "\r\n%MODE: 1\r\n\r\nOK\r\n");
}

struct TransferCase {
    const char* name;
    size_t payload;
    uint16_t blockSize;
    bool extra8;
    std::vector<int64_t> blockBytes;
};

class SimTransfer : public Sim, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(SimTransfer, StoresExactlyThePayloadAndRecordsEveryFrame) {
    const TransferCase& c = GetParam();
    Launch({"--mode", "1", "--echo", "0"});
    const auto payload = Payload(c.payload);
    const auto header = testing::ArchiveHeader(static_cast<uint32_t>(c.payload), 0x01000003, c.extra8);
    SendArchive(header, payload, c.blockSize);
    EXPECT_FALSE(modem.StoredPayload(3)) << "stored before AT%PROG";
    ASSERT_EQ(Ask("AT%PROG=2\r\n"), "\r\nOK\r\n");

    auto stored = modem.StoredPayload(3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, payload);
    EXPECT_EQ(modem.StoredHeader(3), header);
    EXPECT_EQ(modem.StoredArchiveIds(), std::vector<uint32_t>{3});

    const auto frames = modem.Frames();
    ASSERT_EQ(frames.size(), 1 + c.blockBytes.size());
    EXPECT_EQ(frames[0].frame, "header");
    EXPECT_EQ(frames[0].archiveId, 3);
    EXPECT_EQ(frames[0].payloadLength, static_cast<int64_t>(c.payload));
    EXPECT_EQ(frames[0].members.at("header_length"), c.extra8 ? "40" : "32");
    for (size_t k = 0; k < c.blockBytes.size(); ++k) {
        EXPECT_EQ(frames[k + 1].frame, "data");
        EXPECT_EQ(frames[k + 1].block, static_cast<int64_t>(k + 1));
        EXPECT_EQ(frames[k + 1].size, c.blockBytes[k]);
        EXPECT_EQ(frames[k + 1].status, "AA01");
        // The time the frame took to arrive, from its first byte to its last.
        ASSERT_EQ(frames[k + 1].members.count("arrival_ms"), 1u);
        EXPECT_GE(std::stoll(frames[k + 1].members.at("arrival_ms")), 0);
    }
    const auto programmed = modem.Events("programmed");
    ASSERT_EQ(programmed.size(), 1u);
    EXPECT_EQ(programmed[0].archiveId, 3);
    EXPECT_EQ(programmed[0].size, static_cast<int64_t>(c.payload));
    EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT%LOAD", "AT%PROG=2"}));
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, SimTransfer,
    ::testing::Values(TransferCase{"three_blocks", 40000, 16384, false, {16384, 16384, 7232}},
                      TransferCase{"five_bytes_with_pad", 5, 16384, false, {5}},
                      TransferCase{"empty", 0, 16384, false, {}},
                      TransferCase{"header_with_8_more_bytes", 1000, 256, true, {256, 256, 256, 232}},
                      TransferCase{"odd_block_size", 1000, 333, false, {333, 333, 333, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sim, RejectsBadChecksumsAndInjectedRejectionsThenAcceptsTheResend) {
    Launch({"--mode", "1", "--echo", "0", "--reject-block", "2:2:AA55:TRAIL\\x00", "--reject-block", "0:1"});
    const auto payload = Payload(3000);
    const auto header = testing::ArchiveHeader(3000, 2, false);
    ASSERT_EQ(Ask("AT%LOAD\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(Ack(HeaderBlock(header, 1024)), "\xAA\x02");  // injected: default status
    EXPECT_EQ(Ack(HeaderBlock(header, 1024)), "\xAA\x01");
    std::string bad = DataBlock(payload, 0, 1024);
    bad[100] ^= 0x40;
    EXPECT_EQ(Ack(bad), "\xAA\x02");
    EXPECT_EQ(Ack(DataBlock(payload, 0, 1024)), "\xAA\x01");
    EXPECT_EQ(Ack(DataBlock(payload, 1024, 1024), 8), std::string("\xAA\x55TRAIL\0", 8));
    EXPECT_EQ(Ack(DataBlock(payload, 1024, 1024), 8), std::string("\xAA\x55TRAIL\0", 8));
    EXPECT_EQ(Ack(DataBlock(payload, 1024, 1024)), "\xAA\x01");
    EXPECT_EQ(Ack(DataBlock(payload, 2048, 952)), "\xAA\x01");
    ASSERT_EQ(Ask("AT%PROG=2\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.StoredPayload(2), payload);

    std::vector<std::string> statuses;
    for (const auto& f : modem.Frames()) statuses.push_back(f.frame + ":" + std::to_string(f.block) + ":" + f.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"header:-1:AA02", "header:-1:AA01", "data:1:AA02", "data:1:AA01",
                                                  "data:2:AA55", "data:2:AA55", "data:2:AA01", "data:3:AA01"}));
}

TEST_F(Sim, RefusedProgrammingWithTwoIsAcceptedWithOne) {
    Launch({"--mode", "1", "--echo", "0", "--refuse-prog2", "--refuse-load:1"});
    EXPECT_EQ(Ask("AT%LOAD\r\n"), "\r\nERROR\r\n");
    const auto payload = Payload(10);
    SendArchive(testing::ArchiveHeader(10, 17, false), payload, 16384);
    EXPECT_EQ(Ask("AT%PROG=2\r\n"), "\r\nERROR\r\n");
    EXPECT_FALSE(modem.StoredPayload(17));
    EXPECT_EQ(Ask("AT%PROG=1\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem.StoredPayload(17), payload);
}

TEST_F(Sim, CommandFaults) {
    Launch({"--echo", "0", "--error", "AT:1", "--silent", "AT+GMR:1", "--answer-on", "AT+GSN:2", "--late",
            "AT%IFWR:400", "--reply", "AT%MODE?:\\r\\n%MODE: \\w100;7\\r\\n\\r\\nOK\\r\\n"});
    EXPECT_EQ(Ask("AT\r"), "\r\nERROR\r\n");
    EXPECT_EQ(Ask("AT\r"), "\r\nOK\r\n");
    ASSERT_TRUE(port.Write("AT+GMR\r"));
    EXPECT_EQ(port.ReadFor(300), "");
    EXPECT_NE(Ask("AT+GMR\r").find("\r\nOK\r\n"), std::string::npos);
    ASSERT_TRUE(port.Write("AT+GSN\r"));
    EXPECT_EQ(port.ReadFor(300), "");
    EXPECT_NE(Ask("AT+GSN\r").find("\r\nOK\r\n"), std::string::npos);
    // Late: nothing at first, the OK later (a reply can only come later on a slow machine).
    ASSERT_TRUE(port.Write("AT%IFWR\r\n"));
    std::string late = port.ReadFor(100);
    EXPECT_EQ(late, "");
    EXPECT_TRUE(port.ReadUntil("\r\nOK\r\n", kWait, late)) << late;
    EXPECT_EQ(Ask("AT%MODE?\r\n"), "\r\n%MODE: 7\r\n\r\nOK\r\n");
    const auto ignored = modem.Events("ignored");
    ASSERT_EQ(ignored.size(), 2u);
    EXPECT_EQ(ignored[0].cmd, "AT+GMR");
    EXPECT_EQ(ignored[1].cmd, "AT+GSN");
}

TEST_F(Sim, AGrowingReplyNeverEnds) {
    Launch({"--echo", "0", "--growing", "ATI:50"});
    ASSERT_TRUE(port.Write("ATI\r"));
    std::string first = port.ReadFor(300);
    std::string second = port.ReadFor(300);
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    EXPECT_EQ((first + second).find("OK"), std::string::npos);
    // The next command ends it.
    EXPECT_NE(Ask("AT\r").find("\r\nOK\r\n"), std::string::npos);
}

TEST_F(Sim, AScriptedOkReplyStillSwitchesTheMode) {
    Launch({"--echo", "0", "--reenum-delay-ms", "20", "--reenum-gap-ms", "20", "--reply",
            "AT%MODE=1:\\r\\nO\\w50;K\\r\\n"});
    std::string reply;
    ASSERT_TRUE(port.Write("AT%MODE=1\r\n"));
    ASSERT_TRUE(port.ReadUntil("\r\nOK\r\n", kWait, reply));
    EXPECT_EQ(reply, "\r\nOK\r\n");
    ASSERT_TRUE(modem.WaitForEvent("reenumerate", kWait));
    port.Close();
    ASSERT_TRUE(port.Open(modem.DevicePath(5)));
    EXPECT_EQ(Ask("AT%MODE?\r\n"), "\r\n%MODE: 1\r\n\r\nOK\r\n");
}

TEST_F(Sim, StopsAnsweringAtABlock) {
    Launch({"--mode", "1", "--echo", "0", "--stop-at-block", "2"});
    const auto payload = Payload(600);
    ASSERT_EQ(Ask("AT%LOAD\r\n"), "\r\nOK\r\n");
    ASSERT_EQ(Ack(HeaderBlock(testing::ArchiveHeader(600, 0, false), 256)), "\xAA\x01");
    ASSERT_EQ(Ack(DataBlock(payload, 0, 256)), "\xAA\x01");
    ASSERT_TRUE(port.Write(DataBlock(payload, 256, 256)));
    ASSERT_TRUE(modem.WaitForEvent("stopped", kWait));
    EXPECT_EQ(port.ReadFor(200), "");
    ASSERT_TRUE(port.Write("AT\r"));
    EXPECT_EQ(port.ReadFor(200), "");
}

TEST_F(Sim, VanishesMidTransfer) {
    Launch({"--mode", "1", "--echo", "0", "--vanish-at-block", "2"});
    const auto payload = Payload(600);
    ASSERT_EQ(Ask("AT%LOAD\r\n"), "\r\nOK\r\n");
    ASSERT_EQ(Ack(HeaderBlock(testing::ArchiveHeader(600, 0, false), 256)), "\xAA\x01");
    ASSERT_EQ(Ack(DataBlock(payload, 0, 256)), "\xAA\x01");
    ASSERT_TRUE(port.Write(DataBlock(payload, 256, 256)));
    ASSERT_TRUE(modem.WaitForEvent("vanish", kWait));
    std::string nothing;
    EXPECT_FALSE(port.ReadUntil("x", 200, nothing));
    EXPECT_FALSE(std::filesystem::is_symlink(modem.PortsDir() + "/com5"));
    EXPECT_EQ(modem.RegisteredPortName(), "");
    EXPECT_EQ(modem.CurrentComNumber(), 0);
    EXPECT_FALSE(modem.StoredPayload(0));
}

TEST_F(Sim, NeverComesBackWhenToldSo) {
    Launch({"--echo", "0", "--no-return", "--reenum-delay-ms", "20", "--reenum-gap-ms", "20"});
    ASSERT_EQ(Ask("AT%MODE=1\r\n"), "\r\nOK\r\n");
    ASSERT_TRUE(modem.WaitForEvent("gone", kWait));
    // The modem says when it leaves for good; a stop then ends a transcript without a return.
    EXPECT_EQ(modem.Events("gone").front().members["returns"], "false");
    EXPECT_FALSE(std::filesystem::is_symlink(modem.PortsDir() + "/com5"));
    EXPECT_EQ(modem.RegisteredPortName(), "");
    ASSERT_TRUE(modem.Stop());
    EXPECT_TRUE(modem.Events("reenumerate").empty());
}

TEST_F(Sim, AnIncompleteFrameIsRejectedAfterTheFrameTimeAndCommandsEndAnAbandonedTransfer) {
    Launch({"--mode", "1", "--echo", "0", "--frame-timeout-ms", "200"});
    const auto payload = Payload(600);
    ASSERT_EQ(Ask("AT%LOAD\r\n"), "\r\nOK\r\n");
    ASSERT_EQ(Ack(HeaderBlock(testing::ArchiveHeader(600, 0, false), 256)), "\xAA\x01");
    EXPECT_EQ(Ack(DataBlock(payload, 0, 256).substr(0, 100)), "\xAA\x03");
    EXPECT_EQ(modem.Events("frame-timeout").size(), 1u);
    EXPECT_EQ(Ask("AT%MODE?\r\n"), "\r\n%MODE: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(modem.Events("transfer-abandoned").size(), 1u);
}

// With a limit the ready line names it, and the end at the limit is said on standard error.
TEST_F(Sim, EndsByItselfAtTheEndOfItsLifetimeAndSaysSo) {
    SimulatedModemOptions options;
    options.maxLifetimeS = 1;
    options.keepOutput = true;
    ASSERT_TRUE(modem.Start(options)) << modem.LastError();
    ASSERT_TRUE(modem.WaitForEvent("exit", 10000));
    EXPECT_EQ(modem.Events("exit")[0].members.at("reason"), "lifetime");
    EXPECT_FALSE(std::filesystem::is_symlink(modem.PortsDir() + "/com5"));
    EXPECT_EQ(modem.RegisteredPortName(), "");
    EXPECT_TRUE(modem.Stop());
    const std::string output = modem.Output();
    EXPECT_NE(output.find("ends it; it ends by itself after 1 s (--max-lifetime).\n"), std::string::npos) << output;
    EXPECT_NE(output.find("fennwick-modemsim: ending by itself: its lifetime of 1 s (--max-lifetime) has passed\n"),
              std::string::npos)
        << output;
}

// Without --max-lifetime (as when run by hand) it runs until it is stopped: its ready line names no
// limit, and a stop is what ends it.
TEST_F(Sim, WithoutALimitRunsUntilStopped) {
    SimulatedModemOptions options;
    options.maxLifetimeS = 0;
    options.keepOutput = true;
    ASSERT_TRUE(modem.Start(options)) << modem.LastError();
    ASSERT_TRUE(port.Open(modem.DevicePath(5)));
    EXPECT_NE(Ask("AT\r").find("\r\nOK\r\n"), std::string::npos);
    ASSERT_TRUE(modem.Stop());
    ASSERT_EQ(modem.Events("exit").size(), 1u);
    EXPECT_EQ(modem.Events("exit")[0].members.at("reason"), "signal");
    const std::string output = modem.Output();
    EXPECT_NE(output.find("Ctrl-C or kill "), std::string::npos) << output;
    EXPECT_EQ(output.find("by itself"), std::string::npos) << output;
    EXPECT_EQ(output.find("lifetime"), std::string::npos) << output;
}

TEST_F(Sim, TranscriptRecordsCommandsRepliesAndEventsInOrder) {
    Launch({});
    Ask("AT\r");
    const auto transcript = modem.Transcript();
    ASSERT_GE(transcript.size(), 5u);
    std::vector<std::string> kinds;
    for (const auto& e : transcript) kinds.push_back(e.dir + ":" + (e.dir == "event" ? e.event : e.cmd + e.bytes));
    EXPECT_EQ(kinds[0], "event:registry");
    EXPECT_EQ(kinds[1], "event:ready");
    EXPECT_EQ(kinds[2], "rx:AT");
    EXPECT_EQ(kinds[3], "tx:AT\r");
    EXPECT_EQ(kinds[4], "tx:\r\nOK\r\n");
    for (size_t k = 1; k < transcript.size(); ++k) EXPECT_GE(transcript[k].t, transcript[k - 1].t);
    // Every line is one complete JSON object.
    std::istringstream lines(testing::FileContents(modem.TranscriptFile()));
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        SimTranscriptEntry entry;
        EXPECT_TRUE(ParseSimTranscriptLine(line, entry)) << line;
        ++count;
    }
    EXPECT_EQ(count, transcript.size());
}

}  // namespace
}  // namespace fennwick
