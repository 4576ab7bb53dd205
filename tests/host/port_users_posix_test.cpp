// Who holds a port, seen through /proc: child processes that keep pseudo-terminals open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/port_users.h"

namespace fennwick {
namespace {

// A pseudo-terminal whose slave this process does not hold (only the master).
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        node = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string node;
};

// A child process named `name` that holds every path in `paths` open until it is killed.
class Holder {
public:
    Holder(const char* name, const std::vector<std::string>& paths) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, name);
            char byte = 1;
            for (const std::string& path : paths)
                if (open(path.c_str(), O_RDWR | O_NOCTTY) < 0) byte = 0;
            [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        opened_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
    }
    ~Holder() { Stop(); }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool Opened() const { return opened_; }
    int Pid() const { return int(pid_); }

private:
    pid_t pid_ = -1;
    bool opened_ = false;
};

std::vector<int> Pids(const std::vector<PortHolder>& holders) {
    std::vector<int> pids;
    for (const PortHolder& holder : holders) pids.push_back(holder.pid);
    return pids;
}

TEST(PortUsersPosix, OnlyTheHoldersOfThatVeryDeviceAreNamed) {
    Pty modem, other;
    ASSERT_FALSE(modem.node.empty());
    ASSERT_FALSE(other.node.empty());
    Holder holder("portholder", {modem.node});
    Holder elsewhere("otherholder", {other.node});
    Holder both("bothholder", {other.node, modem.node});
    ASSERT_TRUE(holder.Opened() && elsewhere.Opened() && both.Opened());

    const std::vector<PortHolder> holders = ProcessesHoldingPort(modem.node);
    std::vector<int> pids = Pids(holders);
    std::sort(pids.begin(), pids.end());
    std::vector<int> expected = {holder.Pid(), both.Pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);
    EXPECT_EQ(Pids(ProcessesHoldingPort(other.node)).size(), 2u);

    // Asked through a link to the device, the same holders.
    const std::string link = std::filesystem::temp_directory_path() / ("fennwick-port-link-" + std::to_string(getpid()));
    ASSERT_EQ(symlink(modem.node.c_str(), link.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(ProcessesHoldingPort(link).size(), 2u);
    unlink(link.c_str());

    holder.Stop();
    both.Stop();
    EXPECT_TRUE(ProcessesHoldingPort(modem.node).empty());
    EXPECT_EQ(ExplainPortTrouble(modem.node), "");
}

TEST(PortUsersPosix, TheTroubleNamesTheHolderWithItsPid) {
    Pty modem;
    ASSERT_FALSE(modem.node.empty());
    Holder holder("portholder", {modem.node});
    ASSERT_TRUE(holder.Opened());
    EXPECT_EQ(ExplainPortTrouble(modem.node),
              modem.node + " is in use by portholder (pid " + std::to_string(holder.Pid()) + ")");
}

// A second node of the same device (another name in another place, as a container's /dev gives)
// names the same port: its holder, who opened it by the first name, is found by the device
// number, not by the path.
TEST(PortUsersPosix, AnotherNodeOfTheSameDeviceFindsItsHolder) {
    Pty modem;
    ASSERT_FALSE(modem.node.empty());
    struct stat info {};
    ASSERT_EQ(stat(modem.node.c_str(), &info), 0);
    const std::string copy = std::filesystem::temp_directory_path() / ("fennwick-port-node-" + std::to_string(getpid()));
    if (mknod(copy.c_str(), S_IFCHR | 0600, info.st_rdev) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    Holder holder("portholder", {modem.node});
    ASSERT_TRUE(holder.Opened());
    EXPECT_EQ(Pids(ProcessesHoldingPort(copy)), std::vector<int>{holder.Pid()});
    unlink(copy.c_str());
}

TEST(PortUsersPosix, NoCharacterDeviceHasNoHolders) {
    EXPECT_TRUE(ProcessesHoldingPort("").empty());
    EXPECT_TRUE(ProcessesHoldingPort("/nonexistent/tty").empty());
    EXPECT_TRUE(ProcessesHoldingPort(std::filesystem::temp_directory_path().string()).empty());
}

}  // namespace
}  // namespace fennwick
