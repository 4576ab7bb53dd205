/*
 * Checks the pseudo-terminal fixture from both ends, with each test building its own terminal. The
 * tests that pass data open the slave by its path, as code under test would, and compare exact
 * byte strings, so a translated, lost or repeated byte fails them. The others cover the life of
 * the port link and the time-outs on a silent line.
 */
#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace fennwick::testing {
namespace {

// Reads from a slave descriptor until `until` shows up or 10 s pass.
std::string ReadSlaveUntil(int fd, const std::string& until) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        // The short poll lets the loop look at its deadline again even when nothing arrives.
        if (poll(&wait, 1, 10) <= 0) continue;
        char chunk[256];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

TEST(PseudoTerminal, BytesPassBothWaysUntranslated) {
    PseudoTerminal pty;
    int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    // These bytes are ones a terminal in its usual mode would act on: CR and LF may be converted,
    // and \x03 would raise an interrupt.
    ASSERT_TRUE(pty.Write("a\r\nb\n\x03"));
    EXPECT_EQ(ReadSlaveUntil(slave, "\x03"), "a\r\nb\n\x03");
    ASSERT_EQ(write(slave, "x\ry\n", 4), 4);
    EXPECT_EQ(pty.ReadUntil("y\n", 1000), "x\ry\n");
    close(slave);
}

TEST(PseudoTerminal, ResponderAnswersRulesWithEchoAndDefault) {
    PseudoTerminal pty;
    pty.AddRule({"AT", {"\r\nO", "K\r\n"}, true});
    pty.SetDefaultReply({"\r\nERROR\r\n"});
    pty.SetEcho(true);
    pty.StartResponder();
    int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(write(slave, "AT\r\n", 4), 4);
    // The second piece goes out only once the first was read: the first read ends after "O".
    EXPECT_EQ(ReadSlaveUntil(slave, "\r\nO"), "AT\r\n\r\nO");
    EXPECT_EQ(ReadSlaveUntil(slave, "K\r\n"), "K\r\n");
    // Zero shows that the split came from a completed wait and not from one that ran out.
    EXPECT_EQ(pty.PiecesNotRead(), 0);
    ASSERT_EQ(write(slave, "ATX\r", 4), 4);
    // The echo "ATX\r" is followed by a reply that starts with "\r\n", hence the two CRs in a row.
    EXPECT_EQ(ReadSlaveUntil(slave, "ERROR\r\n"), "ATX\r\r\nERROR\r\n");
    close(slave);
    // Joins the thread, so the logs compared below can no longer change.
    pty.StopResponder();
    EXPECT_EQ(pty.ResponderReceived(), "AT\r\nATX\r");
    EXPECT_EQ(pty.ResponderLines(), (std::vector<std::string>{"AT", "ATX"}));
}

TEST(PseudoTerminal, PortLinkPointsAtSlaveAndIsRemoved) {
    // The process id keeps test processes running side by side out of each other's folder.
    std::string dir = ::testing::TempDir() + "pty-ports-" + std::to_string(getpid());
    std::string link;
    {
        PseudoTerminal pty;
        link = pty.LinkAsPort(dir, 7);
        EXPECT_EQ(link, dir + "/com7");
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), pty.SlavePath());
    }
    // is_symlink looks at the link itself, so a link left dangling by the closed terminal would
    // still be found.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    std::filesystem::remove_all(dir);
}

TEST(PseudoTerminal, ReadIsBoundedOnQuietLine) {
    PseudoTerminal pty;
    EXPECT_EQ(pty.Read(10, 20), "");
    EXPECT_EQ(pty.ReadUntil("never", 20), "");
}

}  // namespace
}  // namespace fennwick::testing
