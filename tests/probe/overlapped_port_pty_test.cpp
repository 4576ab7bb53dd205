// The probe port on POSIX against a pseudo-terminal: line settings, exclusivity, purge before
// write, partial reads, closed and vanished ports.
#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe/overlapped_port.h"
#include "tests/probe/test_ports_dir.h"
#include "tests/support/pseudo_terminal.h"

namespace fennwick {
namespace {

using testing::PseudoTerminal;

// These tests drive an OverlappedPort against the slave end of a pseudo-terminal while the test
// plays the modem on the master end. The fixture makes a ports folder for the test, points the
// process at it and links a terminal there as port 7, so a port number resolves to that link.
// Bytes then go both ways: the test writes to the terminal and polls the port's count before it
// reads, or writes through the port and reads the terminal. Failures are expected as return values
// of 0, while Close gives 1 even on a closed port.
constexpr int kPort = 7;

class PortOnPty : public ::testing::Test {
protected:
    // The folder has to come first: MakeTestPortsDir empties and creates it and sets
    // FENNWICK_PORTS_DIR, and the link is then placed inside it.
    void SetUp() override {
        portsDir_ = testing::MakeTestPortsDir("fennwick-probe-port-");
        pty_ = std::make_unique<PseudoTerminal>();
        pty_->LinkAsPort(portsDir_, kPort);
    }
    // The terminal goes before its folder, because destroying it also removes the link it placed
    // there.
    void TearDown() override {
        pty_.reset();
        std::filesystem::remove_all(portsDir_);
    }

    // Waits (in real time, bounded) until the port counts `count` waiting bytes.
    static int WaitForCount(OverlappedPort& port, int count) {
        // 200 rounds of 5 ms bound the wait to roughly one second. The last count is returned even
        // when it falls short or overshoots, so callers compare it with the exact number and a
        // timeout shows up as a mismatch.
        int waiting = 0;
        for (int round = 0; round < 200; ++round) {
            waiting = port.BytesWaiting();
            if (waiting >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return waiting;
    }

    std::filesystem::path portsDir_;
    std::unique_ptr<PseudoTerminal> pty_;
};

TEST_F(PortOnPty, NoDeviceGivesZeroAndAClosedPortDoesNothing) {
    OverlappedPort port;
    // The folder holds only com7, so port 8 has nothing to resolve to. The calls below then run on
    // a port that was never opened.
    EXPECT_EQ(port.Open(kPort + 1, 115200, 8, 1), 0);  // no link com8
    EXPECT_EQ(port.IsOpen(), 0);
    uint8_t buffer[8] = {};
    const uint8_t at[] = {'A', 'T', '\r'};
    EXPECT_EQ(port.Write(at, 3), 0);
    EXPECT_EQ(port.BytesWaiting(), 0);
    EXPECT_EQ(port.Read(buffer, 8), 0);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(pty_->Read(16, 50), "");  // nothing reached the device
}

// A failed open keeps the system's reason (and whether the device is held) for its caller; a
// successful one clears it.
TEST_F(PortOnPty, AFailedOpenKeepsTheSystemsReason) {
    const auto plain = portsDir_ / "plain-file";
    { std::FILE* file = std::fopen(plain.c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }
    std::filesystem::create_symlink(plain, portsDir_ / "com9");
    OverlappedPort holder;
    ASSERT_EQ(holder.Open(kPort, 115200, 8, 1), 1);
    struct Case {
        int number;
        int error;
        bool held;
    } cases[] = {{kPort + 1, ENOENT, false}, {9, ENOTTY, false}, {kPort, EWOULDBLOCK, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        OverlappedPort port;
        EXPECT_EQ(port.OpenFailure(), "");
        EXPECT_EQ(port.Open(c.number, 115200, 8, 1), 0);
        EXPECT_EQ(port.OpenFailure(), std::strerror(c.error));
        EXPECT_EQ(port.OpenFailureHeld(), c.held);
    }
    OverlappedPort port;
    ASSERT_EQ(port.Open(kPort, 115200, 8, 1), 0);
    holder.Close();
    ASSERT_EQ(port.Open(kPort, 115200, 8, 1), 1);
    EXPECT_EQ(port.OpenFailure(), "");
    EXPECT_FALSE(port.OpenFailureHeld());
}

TEST_F(PortOnPty, ALinkToSomethingOtherThanATerminalIsRefused) {
    const auto plain = portsDir_ / "plain-file";
    { std::FILE* file = std::fopen(plain.c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }
    // The link itself is valid and its target can be opened, so the refusal must come from what
    // the target is and not from a missing name.
    std::filesystem::create_symlink(plain, portsDir_ / "com9");
    OverlappedPort port;
    EXPECT_EQ(port.Open(9, 115200, 8, 1), 0);
    EXPECT_EQ(port.IsOpen(), 0);
}

TEST_F(PortOnPty, OpensRawAt115200EightNoneOneWhateverRateIsPassed) {
    OverlappedPort port;
    // Rate, data bits and stop bits all differ from the expected line, so a port that applied its
    // arguments would fail the checks below.
    ASSERT_EQ(port.Open(kPort, 9600, 7, 2), 1);
    EXPECT_EQ(port.IsOpen(), 1);
    termios line{};
    ASSERT_EQ(tcgetattr(pty_->MasterFd(), &line), 0);  // the master reports the slave's settings
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
    // With ICRNL a received CR would turn into LF, and with IXON or IXOFF some byte values would
    // act as flow control instead of data.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    // ICANON would hold input back until a line end, yet other tests here count and read bytes
    // such as "0123456789" that have none.
    EXPECT_EQ(line.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);

    char settings[64];
    // The text carries the rate it is given, 9600 here, although the line itself runs at 115200.
    // It needs no open port: COM5 has no link in this folder.
    OverlappedPort::SettingsText(settings, 5, 9600, 8, 1);
    EXPECT_STREQ(settings, "COM5: 9600, n, 8, 1");
    OverlappedPort::SettingsText(settings, 5, 115200, 8, 1);
    EXPECT_STREQ(settings, "COM5: 115200, n, 8, 1");
}

TEST_F(PortOnPty, IsExclusiveWhileOpen) {
    OverlappedPort first;
    OverlappedPort second;
    ASSERT_EQ(first.Open(kPort, 115200, 8, 1), 1);
    EXPECT_EQ(second.Open(kPort, 115200, 8, 1), 0);
    EXPECT_EQ(second.IsOpen(), 0);
    first.Close();
    // The failed attempt must leave the second object usable, and closing the first must release
    // the device.
    EXPECT_EQ(second.Open(kPort, 115200, 8, 1), 1);
}

TEST_F(PortOnPty, OpeningAgainClosesFirstAndStillWorks) {
    OverlappedPort port;
    ASSERT_EQ(port.Open(kPort, 115200, 8, 1), 1);
    ASSERT_EQ(port.Open(kPort, 115200, 8, 1), 1);  // would fail if the first descriptor were kept
    const uint8_t at[] = {'A', 'T', '\r'};
    EXPECT_EQ(port.Write(at, 3), 3);
    EXPECT_EQ(pty_->ReadUntil("\r", 1000), "AT\r");
}

TEST_F(PortOnPty, WriteSendsTheBytesAndPurgesWhatCameBefore) {
    OverlappedPort port;
    ASSERT_EQ(port.Open(kPort, 115200, 8, 1), 1);
    ASSERT_TRUE(pty_->Write("stale reply\r\n"));
    // All 13 bytes (11 of text plus CR LF) must have arrived before the write. Any that came later
    // would escape the purge and still be counted below.
    ASSERT_EQ(WaitForCount(port, 13), 13);

    const std::string command = "AT+GSN\r";
    EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>(command.data()), static_cast<int>(command.size())),
              static_cast<int>(command.size()));
    EXPECT_EQ(port.BytesWaiting(), 0);
    EXPECT_EQ(pty_->ReadUntil("\r", 1000), command);

    // The purge belongs to the moment of writing: input that arrives afterwards has to survive
    // until it is read.
    ASSERT_TRUE(pty_->Write("new"));
    ASSERT_EQ(WaitForCount(port, 3), 3);
    uint8_t buffer[16] = {};
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "new");
}

TEST_F(PortOnPty, ReadTakesAtMostTheMaximumAndLeavesTheRest) {
    OverlappedPort port;
    ASSERT_EQ(port.Open(kPort, 115200, 8, 1), 1);
    ASSERT_TRUE(pty_->Write("0123456789"));
    ASSERT_EQ(WaitForCount(port, 10), 10);
    uint8_t buffer[16] = {};
    ASSERT_EQ(port.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
    EXPECT_EQ(port.BytesWaiting(), 6);
    // Each read fills the buffer from its start, so the remaining 10 - 4 = 6 bytes land at index
    // 0, over the earlier four.
    ASSERT_EQ(port.Read(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "456789");
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);  // nothing waiting: no wait either
}

TEST_F(PortOnPty, CloseTwiceAndCallsAfterClose) {
    OverlappedPort port;
    ASSERT_EQ(port.Open(kPort, 115200, 8, 1), 1);
    // Input is left waiting on purpose, so the zeros after Close come from the closed state and
    // not from an empty queue.
    ASSERT_TRUE(pty_->Write("abc"));
    ASSERT_EQ(WaitForCount(port, 3), 3);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_EQ(port.Close(), 1);
    uint8_t buffer[8] = {};
    EXPECT_EQ(port.BytesWaiting(), 0);
    EXPECT_EQ(port.Read(buffer, 8), 0);
    EXPECT_EQ(port.Write(buffer, 1), 0);
}

TEST_F(PortOnPty, AWriteThatCannotFinishEndsWithZero) {
    // Nobody reads the other side, so the terminal's buffers fill and the write stalls.
    OverlappedPort port;
    ASSERT_EQ(port.Open(kPort, 115200, 8, 1), 1);
    // 4 MiB is meant to exceed what the terminal buffers. Part of it may well have gone out, yet
    // the result is 0 and not a partial count.
    const std::vector<uint8_t> block(4 * 1024 * 1024, 'x');
    EXPECT_EQ(port.Write(block.data(), static_cast<int>(block.size())), 0);
}

TEST_F(PortOnPty, AVanishedDeviceGivesZerosNotAHang) {
    // A second terminal on port 11 is used so that it can be destroyed in mid-test while the
    // fixture's own stays in place.
    auto vanishing = std::make_unique<PseudoTerminal>(false);
    vanishing->LinkAsPort(portsDir_, 11);
    OverlappedPort port;
    ASSERT_EQ(port.Open(11, 115200, 8, 1), 1);
    vanishing.reset();  // master closed, link removed: the modem left the bus
    const uint8_t at[] = {'A', 'T', '\r'};
    EXPECT_EQ(port.Write(at, 3), 0);
    uint8_t buffer[8] = {};
    EXPECT_EQ(port.BytesWaiting(), 0);
    EXPECT_EQ(port.Read(buffer, 8), 0);
    EXPECT_EQ(port.Close(), 1);
    // The link went with the terminal, so the same number can no longer be opened.
    EXPECT_EQ(port.Open(11, 115200, 8, 1), 0);
}

}  // namespace
}  // namespace fennwick
