// A COM number reached through the locator (ReachAsPortNumber) on real pseudo-terminals: the name
// leads to the device the modem is on at the moment it is opened, never to one it has left, also
// when another process has taken that device's pty number since.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/serial_line.h"
#include "host/modem_locator.h"
#include "host/port_discovery.h"
#include "tests/support/pseudo_terminal.h"

namespace fennwick {
namespace {

using testing::PseudoTerminal;

constexpr int kNumber = 3;

// Writes a marker through the device a port name resolves to now; the path written to, or "" when
// the name leads nowhere.
std::string WriteThroughName(const char* name, const std::string& marker) {
    std::string path;
    if (!SerialDevicePathOf(name, path)) return {};
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    const bool written = write(fd, marker.data(), marker.size()) == static_cast<ssize_t>(marker.size());
    close(fd);
    return written ? path : std::string();
}

class ReachedAsNumber : public ::testing::Test {
protected:
    void SetUp() override {
        LocatorParts parts;
        parts.listUsb = [] { return std::vector<UsbTtyCandidate>(); };
        parts.announcedNode = [this] { return announced; };
        locator = std::make_shared<ModemLocator>(std::move(parts));
        ReachAsPortNumber(kNumber, locator, true);
    }
    void TearDown() override { StopReachingAsPortNumber(kNumber, true); }

    std::string announced;
    std::shared_ptr<ModemLocator> locator;
};

TEST_F(ReachedAsNumber, ANumberNeverLeadsToAPseudoTerminalTheModemLeftAndAnotherProcessTook) {
    auto before = std::make_unique<PseudoTerminal>();
    announced = before->SlavePath();
    ASSERT_EQ(FindModemPort(), kNumber);
    locator->Lock();  // the update has started
    EXPECT_EQ(WriteThroughName("COM3", "AT\r"), before->SlavePath());
    EXPECT_EQ(before->Read(64, 1000), "AT\r");

    // The mode switch: the modem leaves its pseudo-terminal, whose number is free at once and is
    // taken by another process's terminal (the lowest free number is handed out next).
    const std::string left = before->SlavePath();
    announced.clear();
    before.reset();
    PseudoTerminal other;
    EXPECT_EQ(FindModemPort(), 0);
    std::string path;
    EXPECT_FALSE(SerialDevicePathOf("COM3", path)) << "COM3 leads to " << path;
    EXPECT_EQ(WriteThroughName("com3", "AT%LOAD\r"), "");

    // Back on a pseudo-terminal of its own: the name leads there, and the other terminal is untouched.
    PseudoTerminal after;
    announced = after.SlavePath();
    EXPECT_EQ(FindModemPort(), kNumber);
    EXPECT_EQ(WriteThroughName("COM3", "AT\r"), after.SlavePath());
    EXPECT_EQ(after.Read(64, 1000), "AT\r");
    EXPECT_NE(SerialDevicePath(kNumber), other.SlavePath()) << "the terminal that took " << left;
    EXPECT_EQ(SerialDevicePath(kNumber), after.SlavePath());
}

TEST_F(ReachedAsNumber, OnlyTheNumberGivenIsRedirectedAndOnlyUntilItIsGivenBack) {
    PseudoTerminal modem;
    announced = modem.SlavePath();
    std::string path;
    ASSERT_TRUE(SerialDevicePathOf("COM4", path));
    EXPECT_NE(path, modem.SlavePath());
    ASSERT_TRUE(SerialDevicePathOf("COM03", path));  // not the plain form of 3: the ports folder's link
    EXPECT_NE(path, modem.SlavePath());
    StopReachingAsPortNumber(kNumber, true);
    ASSERT_TRUE(SerialDevicePathOf("COM3", path));
    EXPECT_NE(path, modem.SlavePath());
    EXPECT_NE(FindModemPort(), kNumber);
}

}  // namespace
}  // namespace fennwick
