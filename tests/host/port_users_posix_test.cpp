// Who holds a port, seen through /proc: a child process that keeps a pseudo-terminal open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/port_users.h"

namespace fennwick {
namespace {

// A forked child keeps the terminal's node open while the test process holds only the master end,
// so the child is the one holder expected.
class HeldPty : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        node_ = ptsname(master_);
        // The child reports through this pipe after trying to open the node, so no test looks
        // before the port is held.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            prctl(PR_SET_NAME, "portholder");
            const int fd = open(node_.c_str(), O_RDWR | O_NOCTTY);
            const char byte = fd >= 0 ? 1 : 0;
            [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
            pause();
            _exit(0);
        }
        // With this end closed, a child that dies early makes the read below return 0 instead of
        // blocking.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        ASSERT_EQ(byte, 1) << "the child could not open " << node_;
    }
    void TearDown() override {
        // The check also keeps -1 away from kill, where it would address every process the caller
        // may signal.
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    int master_ = -1;
    pid_t child_ = -1;
    std::string node_;
};

TEST_F(HeldPty, TheHolderIsNamedWithItsPid) {
    const std::vector<PortHolder> holders = ProcessesHoldingPort(node_);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, int(child_));
    EXPECT_EQ(holders[0].name, "portholder");
    EXPECT_EQ(ExplainPortTrouble(node_), node_ + " is in use by portholder (pid " + std::to_string(child_) + ")");
}

TEST_F(HeldPty, NothingToSayOnceTheHolderHasGone) {
    kill(child_, SIGKILL);
    // Reaping the child makes sure it has ended before /proc is searched.
    waitpid(child_, nullptr, 0);
    // Keeps TearDown from signalling a pid that is no longer the child's.
    child_ = -1;
    EXPECT_TRUE(ProcessesHoldingPort(node_).empty());
    EXPECT_EQ(ExplainPortTrouble(node_), "");
}

}  // namespace
}  // namespace fennwick
