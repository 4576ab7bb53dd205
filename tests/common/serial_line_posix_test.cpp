/*
 * Turns port names into device paths and applies the line settings to open descriptors. A
 * pseudo-terminal takes the place of the serial device: settings are made on its slave end and
 * read back with tcgetattr, first for the host and then for the modem. A pipe shows that a
 * descriptor without terminal settings is refused.
 */
#include "common/serial_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "common/environment.h"

namespace fennwick {
namespace {

TEST(SerialLine, NamesTheDeviceOfAPort) {
    EXPECT_EQ(PortLinkName(7), "com7");
    EXPECT_EQ(SerialDevicePath(12), PortsDir() + "/com12");
    struct Case {
        const char* name;
        bool known;
        std::string path;
    };
    const Case cases[] = {
        {"COM7", true, PortsDir() + "/com7"},
        {"com12", true, PortsDir() + "/com12"},
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
        {"COM", false, ""},
        {"COM1x", false, ""},
        {"ttyS0", false, ""},
    };
    // path is compared only for known names; what a refused name leaves in it is not checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        EXPECT_EQ(SerialDevicePathOf(c.name, path), c.known);
        if (c.known) {
            EXPECT_EQ(path, c.path);
        }
    }
}

// The settings each end of a pseudo-terminal holds after SetSerialLine, read back from the device.
TEST(SerialLine, SetsEachEndRawAtTheLineSpeed) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    for (const SerialLineEnd end : {SerialLineEnd::kHost, SerialLineEnd::kModem}) {
        const bool host = end == SerialLineEnd::kHost;
        SCOPED_TRACE(host ? "host" : "modem");
        // Cooked, slow and with XON/XOFF first, so that every setting has to change.
        termios cooked{};
        ASSERT_EQ(tcgetattr(slave, &cooked), 0);
        cooked.c_lflag |= ICANON | ECHO;
        cooked.c_iflag |= IXON | ICRNL;
        cfsetspeed(&cooked, B9600);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);

        ASSERT_TRUE(SetSerialLine(slave, end));
        termios applied{};
        ASSERT_EQ(tcgetattr(slave, &applied), 0);
        EXPECT_EQ(cfgetospeed(&applied), B115200);
        EXPECT_EQ(applied.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(applied.c_iflag & (IXON | ICRNL), 0u);
        // Only the host end uses RTS/CTS flow control. The modem pass starts with the flag the
        // host pass left set, so SetSerialLine has to clear it.
        EXPECT_EQ((applied.c_cflag & CRTSCTS) != 0, host);
        // With VMIN 0 a host read may return without a byte; with VMIN 1 a modem read waits for at
        // least one.
        EXPECT_EQ(applied.c_cc[VMIN], host ? 0 : 1);
    }
    close(slave);
    close(master);
}

TEST(SerialLine, RefusesADeviceThatIsNoTerminal) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_FALSE(SetSerialLine(pipeEnds[0]));
    EXPECT_FALSE(SetSerialLine(pipeEnds[1], SerialLineEnd::kModem));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

}  // namespace
}  // namespace fennwick
