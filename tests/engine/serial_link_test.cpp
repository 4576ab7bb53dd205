#include "engine/serial_link.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/channel_context.h"
#include "tests/engine/link_test_support.h"
#include "tests/support/port_holder.h"
#include "tests/support/pseudo_terminal.h"

namespace fennwick::testing {
namespace {

using SerialLink = LinkTest;

// Expects the record a refused open leaves behind. The name is compared over its full size, not up
// to the first terminator, so leftover bytes of an earlier or rejected name would fail too.
void ExpectMarkedClosed(int channel) {
    const ChannelContext& context = Channel(channel);
    EXPECT_EQ(context.portHandle, kInvalidPortHandle);
    EXPECT_EQ(context.lineSpeed, -1);
    EXPECT_EQ(context.commandTimeLimit, -1);
    EXPECT_EQ(std::string(context.portName, kPortNameSize), std::string(kPortNameSize, '\0'));
}

TEST_F(SerialLink, OpensComNamesThroughThePortsFolderAndFillsTheRecord) {
    // Covers one and two digits and a lower-case prefix. The record keeps the spelling it was
    // given, so "com7" stays "com7".
    struct Case {
        const char* name;
        int number;
    } cases[] = {{"COM3", 3}, {"COM12", 12}, {"com7", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        pty.LinkAsPort(PortsDir(), c.number);
        // A value other than the expected 0, so that the check below proves the open resets it.
        Channel(0).targetMode = 3;
        PortHandle handle = com_Open(0, c.name);
        // A failed open returns 0, while the record of a closed channel holds kInvalidPortHandle;
        // the two must not be mixed up.
        ASSERT_NE(handle, 0);
        const ChannelContext& context = Channel(0);
        EXPECT_EQ(context.portHandle, handle);
        EXPECT_EQ(context.lineSpeed, 115200);
        EXPECT_EQ(context.commandTimeLimit, 5000);
        EXPECT_EQ(context.blockSize, 16384);
        EXPECT_EQ(context.targetMode, 0);
        EXPECT_EQ(context.serialTraceLevel, 2);
        EXPECT_STREQ(context.portName, c.name);
        EXPECT_EQ(sink_.Err(), "");
        EXPECT_EQ(com_Close(0), 1);
        EXPECT_EQ(Channel(0).portHandle, kInvalidPortHandle);
        EXPECT_STREQ(Channel(0).portName, c.name) << "close keeps the other fields";
    }
}

TEST_F(SerialLink, AppliesRawLineSettingsAtFullSpeed) {
    PseudoTerminal pty;
    // Spoil the settings first, as another program might have left them.
    int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios spoiled{};
    ASSERT_EQ(tcgetattr(other, &spoiled), 0);
    spoiled.c_lflag |= ICANON | ECHO;
    spoiled.c_iflag |= ICRNL | IXON;
    // CSIZE is a mask over several bits. Without clearing it first, adding CS7 to an existing CS8
    // would leave CS8, and the settings would not be spoiled.
    spoiled.c_cflag = (spoiled.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
    cfsetispeed(&spoiled, B9600);
    cfsetospeed(&spoiled, B9600);
    ASSERT_EQ(tcsetattr(other, TCSANOW, &spoiled), 0);

    PortHandle handle = com_Open(0, pty.SlavePath().c_str());
    ASSERT_NE(handle, 0) << sink_.Err();
    termios applied{};
    // Line settings belong to the terminal, not to a descriptor, so the one opened earlier sees
    // what com_Open applied. It holds no lock and therefore does not get the open refused.
    ASSERT_EQ(tcgetattr(other, &applied), 0);
    close(other);
    EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&applied), static_cast<speed_t>(B115200));
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(applied.c_cflag & (PARENB | CSTOPB), 0u);
    // Flow control runs over the hardware lines only. With IXON or IXOFF set, the bytes 0x11 and
    // 0x13 would be taken as stop and go signals instead of data.
    EXPECT_NE(applied.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(applied.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(applied.c_oflag & OPOST, 0u);
}

TEST_F(SerialLink, BytesPassBothWaysUnchanged) {
    PseudoTerminal pty;
    pty.LinkAsPort(PortsDir(), 5);
    ASSERT_NE(com_Open(0, "COM5"), 0);
    // Picks bytes that a terminal not in raw mode would alter or swallow: line ends, zero, 0xFF
    // and the two flow-control characters. The explicit length is needed because the text has a
    // zero inside.
    const std::string sent("AT\r\n\x00\xff\x11\x13", 8);
    EXPECT_EQ(com_Write(0, sent.data(), static_cast<int>(sent.size())), 8);
    EXPECT_EQ(pty.Read(8, 1000), sent);

    const std::string reply("\r\nOK\r\n\x00\x7f", 8);
    ASSERT_TRUE(pty.Write(reply));
    std::string got;
    char buffer[64];
    // One read may return only part of the reply, or 0 when nothing has arrived yet, so pieces are
    // collected. The pass limit keeps a lost byte from hanging the test.
    for (int pass = 0; pass < 100 && got.size() < reply.size(); ++pass) {
        int n = com_Read(0, buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, reply);
}

TEST_F(SerialLink, OpenPurgesWhatWaitedOnTheLine) {
    PseudoTerminal pty;
    pty.LinkAsPort(PortsDir(), 5);
    // Written before the open, so these bytes are already waiting when the channel takes the port.
    ASSERT_TRUE(pty.Write("stale bytes"));
    ASSERT_NE(com_Open(0, "COM5"), 0);
    char buffer[64];
    EXPECT_EQ(com_Read(0, buffer, sizeof buffer), 0);
}

TEST_F(SerialLink, QuietReadReturnsNothingAfterAboutTenMilliseconds) {
    PseudoTerminal pty;
    pty.LinkAsPort(PortsDir(), 5);
    ASSERT_NE(com_Open(0, "COM5"), 0);
    char buffer[16];
    auto before = std::chrono::steady_clock::now();
    int n = com_Read(0, buffer, sizeof buffer);
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(n, 0);
    // The lower bound leaves a millisecond of tolerance; the upper one is wide so that a busy
    // machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(9));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(sink_.Err(), "");
}

TEST_F(SerialLink, MissingPortGivesTheOpenMessageAndLeavesTheChannelClosed) {
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        // The open message as it always reads, then the reason on a line of its own.
        {"COM9", "\n#Error: failed to open [COM9] device\n#Reason: No such file or directory\n"},  // no link
        {"/nonexistent/tty", "\n#Error: failed to open [/nonexistent/tty] device\n#Reason: the port name is longer than 15 characters\n"},
        {"/nonexistent/t", "\n#Error: failed to open [/nonexistent/t] device\n#Reason: No such file or directory\n"},
        {"LPT1", "\n#Error: failed to open [LPT1] device\n#Reason: the name is neither COMn nor a device path\n"},
        {"", "\n#Error: failed to open [] device\n#Reason: no port name was given\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_.Clear();
        EXPECT_EQ(com_Open(0, c.name), 0);
        EXPECT_EQ(sink_.Err(), c.message);
        ExpectMarkedClosed(0);
    }
}

TEST_F(SerialLink, PortHeldElsewhereIsRefusedUntilReleased) {
    PseudoTerminal pty;
    pty.LinkAsPort(PortsDir(), 6);

    // Another channel of this tool holds it.
    ASSERT_NE(com_Open(1, "COM6"), 0);
    EXPECT_EQ(com_Open(0, "COM6"), 0);
    EXPECT_EQ(sink_.Err().rfind("\n#Error: failed to open [COM6] device\n#Reason: Device or resource busy", 0), 0u)
        << sink_.Err();
    ExpectMarkedClosed(0);
    EXPECT_EQ(com_Close(1), 1);
    ASSERT_NE(com_Open(0, "COM6"), 0) << "a released port opens again";
    EXPECT_EQ(com_Close(0), 1);

    // Another program holds it, with the same lock.
    int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    sink_.Clear();
    EXPECT_EQ(com_Open(0, "COM6"), 0);
    EXPECT_EQ(sink_.Err().rfind("\n#Error: failed to open [COM6] device\n#Reason: Device or resource busy", 0), 0u)
        << sink_.Err();
    ExpectMarkedClosed(0);
    close(other);
    EXPECT_NE(com_Open(0, "COM6"), 0);
}

// Held by another process as the engine holds a port (the lock and the terminal's exclusive
// mode): the reason line gives the system's text and names the holder.
TEST_F(SerialLink, PortHeldByAnotherProcessNamesTheHolderOnTheReasonLine) {
    PseudoTerminal pty;
    pty.LinkAsPort(PortsDir(), 6);
    PortHolder holder(pty.SlavePath(), true);
    const bool held = holder.Holding();
    if (held) {
        EXPECT_EQ(com_Open(0, "COM6"), 0);
        EXPECT_EQ(sink_.Err(), "\n#Error: failed to open [COM6] device\n#Reason: Device or resource busy; " +
                                   pty.SlavePath() + " is in use by " + holder.Named() + "\n");
        ExpectMarkedClosed(0);
    }
    holder.Release();
    ASSERT_TRUE(held) << "the holder could not take " << pty.SlavePath();
    sink_.Clear();
    ASSERT_NE(com_Open(0, "COM6"), 0) << sink_.Err();
    EXPECT_EQ(com_Close(0), 1);
}

// Descriptors of this process that refer to the device at path.
int OpenDescriptorsOf(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Entries here are links to what each descriptor refers to. If one cannot be read, the
        // result is an empty path, which does not match, instead of an exception.
        if (std::filesystem::read_symlink(entry.path(), error).string() == path) ++count;
    }
    return count;
}

TEST_F(SerialLink, ReopeningAnOpenChannelGivesUpItsOldPortFirst) {
    PseudoTerminal pty;
    pty.LinkAsPort(PortsDir(), 5);
    ASSERT_NE(com_Open(0, "COM5"), 0);
    // The terminal helper may hold descriptors of the same device, so the count is compared before
    // and after, not with a fixed number.
    int held = OpenDescriptorsOf(pty.SlavePath());
    // The channel's own name field as argument: the open must not lose it on the way. Were the
    // old descriptor kept, its exclusive lock would refuse this open.
    ASSERT_NE(com_Open(0, Channel(0).portName), 0) << sink_.Err();
    EXPECT_STREQ(Channel(0).portName, "COM5");
    EXPECT_EQ(OpenDescriptorsOf(pty.SlavePath()), held);
}

TEST_F(SerialLink, NamesLongerThanFifteenCharactersAreRefusedWithoutOverrun) {
    PseudoTerminal pty;
    // A 15-character name is still a port name.
    std::filesystem::create_symlink(pty.SlavePath(), PortsDir() + "/com000000000012");
    ASSERT_NE(com_Open(0, "COM000000000012"), 0) << sink_.Err();
    EXPECT_STREQ(Channel(0).portName, "COM000000000012");
    com_Close(0);

    const std::string names[] = {"COM0000000000012", "COM00000000000000012",
                                 "COM" + std::string(60, '1')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::filesystem::create_symlink(pty.SlavePath(), PortsDir() + "/com" + name.substr(3));
        sink_.Clear();
        EXPECT_EQ(com_Open(0, name.c_str()), 0);
        EXPECT_EQ(sink_.Err(), "\n#Error: failed to open [" + name + "] device\n#Reason: the port name is longer than 15 characters\n");
        ExpectMarkedClosed(0);
        std::filesystem::remove(PortsDir() + "/com" + name.substr(3));
    }
}

TEST_F(SerialLink, NonTerminalFailsAtTheTimeoutStepAndIsClosedAgain) {
    // An ordinary file can be opened and locked but has no terminal settings, so the failure comes
    // at a later step than for a missing port, with a different message.
    std::string file = PortsDir() + "/plain";
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    std::filesystem::create_symlink(file, PortsDir() + "/com8");
    EXPECT_EQ(com_Open(0, "COM8"), 0);
    EXPECT_EQ(sink_.Err(), "\n#Error: failed to set com timeouts on [COM8] device\n");
    ExpectMarkedClosed(0);
    // Closed again: an exclusive lock of our own would refuse this.
    int again = open(file.c_str(), O_RDWR);
    ASSERT_GE(again, 0);
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
}

// Closing is allowed in any state: 1 means a device was closed, 0 that there was none. Either way
// the channel ends up marked closed.
TEST_F(SerialLink, CloseReportsWhetherADeviceWasClosed) {
    EXPECT_EQ(com_Close(0), 0) << "never opened";
    EXPECT_EQ(Channel(0).portHandle, kInvalidPortHandle);
    PseudoTerminal pty;
    pty.LinkAsPort(PortsDir(), 5);
    ASSERT_NE(com_Open(0, "COM5"), 0);
    EXPECT_EQ(com_Close(0), 1);
    EXPECT_EQ(com_Close(0), 0) << "already closed";
}

TEST_F(SerialLink, WriteAndReadOnAClosedChannelFailWithTheSystemText) {
    EXPECT_EQ(com_Open(0, "COM9"), 0);  // sets the trace gate, leaves the channel closed
    sink_.Clear();
    char buffer[4] = {'A', 'T', '\r', '\n'};
    EXPECT_EQ(com_Write(0, buffer, 4), -1);
    EXPECT_EQ(sink_.Err(), std::string("\n#Error: WriteFile, errno=") + std::strerror(EBADF) + "\n");
    // Writing the message and filling errorText both happen between the failed call and this
    // check, so the reporting has to preserve errno.
    EXPECT_EQ(errno, EBADF) << "the caller still sees the error that made the write fail";
    EXPECT_STREQ(Channel(0).errorText, std::strerror(EBADF));
    sink_.Clear();
    EXPECT_EQ(com_Read(0, buffer, 4), -1);
    EXPECT_EQ(sink_.Err(), std::string("\n#Error: ReadFile, errno=") + std::strerror(EBADF) + "\n");

    // Below the gate the failures stay silent.
    Channel(0).serialTraceLevel = 1;
    sink_.Clear();
    EXPECT_EQ(com_Write(0, buffer, 4), -1);
    EXPECT_EQ(com_Read(0, buffer, 4), -1);
    EXPECT_EQ(sink_.Err(), "");
}

TEST_F(SerialLink, ReadOnAPortThatVanishedFails) {
    auto pty = std::make_unique<PseudoTerminal>(false);
    pty->LinkAsPort(PortsDir(), 5);
    ASSERT_NE(com_Open(0, "COM5"), 0);
    // Channel 0 still holds its descriptor. A quiet line reads as 0, so the loss of the device has
    // to show as -1 to be told apart.
    pty.reset();  // the device leaves: the master side closes
    char buffer[16];
    EXPECT_EQ(com_Read(0, buffer, sizeof buffer), -1);
    EXPECT_EQ(sink_.Err().rfind("\n#Error: ReadFile, errno=", 0), 0u) << sink_.Err();
    EXPECT_EQ(com_Write(0, "AT\r\n", 4), -1);
}

TEST_F(SerialLink, SystemErrorTextFitsItsField) {
    // 9999 stands for a code the system has no text for; even then the result must not be empty.
    for (int code : {EBADF, ENOENT, EBUSY, 9999}) {
        errno = code;
        const char* text = SystemErrorText(0);
        // The returned pointer is the channel's own field, so a later error on that channel
        // replaces the text.
        EXPECT_EQ(text, Channel(0).errorText);
        EXPECT_LT(std::strlen(text), kErrorTextSize);
        EXPECT_GT(std::strlen(text), 0u);
    }
}

}  // namespace
}  // namespace fennwick::testing
