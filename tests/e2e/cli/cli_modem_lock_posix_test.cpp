// Nothing reaches a modem that another updater holds: every verb that talks to a modem (probe,
// recover, update of one or several modems) takes the user's update lock and the modem's
// machine-wide lock before it opens a port, and refuses with 11 naming the holder. The holders are
// processes of their own (modem_lock_holder): one of another user holding the modem's lock, one
// of this user holding the update lock. The simulated modem's transcript shows what reached it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"
#include "tests/host/modem_lock_holder_child.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kQuickLimitMs = 60000;

// Another user: "nobody" where the system has it, else a uid no account uses.
struct OtherUser {
    long uid;
    std::string words;  // how the refusal names it
};
OtherUser AnotherUser() {
    if (const passwd* entry = getpwnam("nobody"); entry && entry->pw_uid != 0)
        return {static_cast<long>(entry->pw_uid), "user nobody"};
    long uid = 1001 + getpid() % 20000;
    while (getpwuid(static_cast<uid_t>(uid)) != nullptr) ++uid;
    return {uid, "user uid " + std::to_string(uid)};
}

// The holder's line "held <pid> <lock file>": the lock file.
std::string LockFileOf(const std::string& line) {
    const size_t space = line.find(' ', 5);
    return space == std::string::npos ? std::string() : line.substr(space + 1);
}

struct VerbCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const VerbCase& c, std::ostream* os) { *os << c.name; }

const VerbCase kVerbs[] = {
    {"Probe", {"probe", "--timeout", "10"}},
    {"ProbePort", {"probe", "--port", "COM7"}},
    {"Recover", {"recover", "--timeout", "10"}},
    {"Update", {"update", "--yes", "--timeout", "30"}},
    {"UpdateAll", {"update", "--all", "--yes"}},
};

class CliModemHeld : public ::testing::TestWithParam<VerbCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(modem_.Start(kQuickSim, 7)) << modem_.LastError();
        modem_.ExportEnvironment();
    }
    void TearDown() override { modem_.Stop(); }

    // What reached the modem: its commands and frames.
    size_t Received() const { return modem_.Commands().size() + modem_.Frames().size(); }

    SimulatedModem modem_;
    ScratchFolder payloadRoot_;
};

// Another user's updater holds the modem: the verb says who (process id and user) and ends with
// 11, and not one byte reaches the modem. Once the holder has gone the same verb reaches it.
TEST_P(CliModemHeld, ByAnotherUserRefusesWith11AndSendsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a holder of another user";
    const VerbCase& c = GetParam();
    const OtherUser user = AnotherUser();
    LockHolderChild holder;
    // The place is the one the registry gives COM7, worked out before the holder changes its user.
    ASSERT_TRUE(holder.Start(FENNWICK_LOCK_HOLDER_PATH, {"--uid", std::to_string(user.uid), "--port", "7", "--registry"}))
        << holder.Line();
    ASSERT_EQ(holder.Line().rfind("held ", 0), 0u) << holder.Line();
    EXPECT_EQ(LockFileOf(holder.Line()).rfind("/run/lock/LCK..", 0), 0u) << holder.Line();

    const ProgramResult run = RunProgram(kCliProgram, c.arguments, RunEnvironment(payloadRoot_), "", kQuickLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 11) << run.out << run.err;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find("process " + std::to_string(holder.Pid()) + ", " + user.words), std::string::npos) << said;
    EXPECT_NE(said.find("Port_#0001.Hub_#0001"), std::string::npos) << "the modem's place is named: " << said;
    EXPECT_EQ(Received(), 0u) << "nothing may reach a modem that another updater holds";
    EXPECT_EQ(holder.Stop(), 0);

    // The check above can see what a verb sends: without the holder the probe reaches the modem.
    const ProgramResult free = RunProgram(kCliProgram, {"probe", "--timeout", "10"}, RunEnvironment(payloadRoot_), "", kQuickLimitMs);
    EXPECT_EQ(free.exitCode, 0) << free.out << free.err;
    EXPECT_NE(modem_.Commands().size(), 0u);
}

// The same user's update lock (another update of this user's, of any modem): refused with 11
// before any port is opened.
TEST_P(CliModemHeld, WhileTheUsersUpdateLockIsHeldRefusesWith11AndSendsNothing) {
    const VerbCase& c = GetParam();
    LockHolderChild holder;
    ASSERT_TRUE(holder.Start(FENNWICK_LOCK_HOLDER_PATH, {"--instance", "--place", "FWTEST-unrelated-" + std::to_string(getpid())},
                             {{"XDG_RUNTIME_DIR", payloadRoot_.Path()}}))
        << holder.Line();
    ASSERT_EQ(holder.Line().rfind("held ", 0), 0u) << holder.Line();

    const ProgramResult run = RunProgram(kCliProgram, c.arguments, RunEnvironment(payloadRoot_), "", kQuickLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 11) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("another update is running (process " + std::to_string(holder.Pid()) + ")"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(Received(), 0u) << "nothing may reach the modem during another update";
    EXPECT_EQ(holder.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Verbs, CliModemHeld, ::testing::ValuesIn(kVerbs));

// The reported case: an update is in the middle of its transfer (the modem in download mode,
// re-enumerated under another pseudo-terminal since the update began) and a second run starts
// with a runtime folder of its own, as root through sudo and through su do, so that the user's
// update lock does not meet it. Every verb refuses with 11 naming the updater, and the modem
// receives nothing from them.
TEST(CliModemLock, NothingReachesAModemInTheMiddleOfAnotherRunsUpdate) {
    ScratchFolder first, second;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), {"--ack-delay-ms", "20000:1"});  // the first data block keeps the engine waiting
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    ChildProgram updater(kCliProgram, {"update", "--yes"}, RunEnvironment(first));
    ASSERT_TRUE(updater.Started());
    ASSERT_TRUE(updater.WaitForOutput("Status: sending ", kRunLimitMs)) << updater.Finish(1000).out;
    ASSERT_TRUE(WaitUntil([&] { return DataBlockArrived(modem); })) << updater.Finish(1000).out;
    ASSERT_GE(modem.Events("reenumerate").size(), 1u) << "the modem switched to download mode";
    const size_t commands = modem.Commands().size(), frames = modem.Frames().size();

    for (const VerbCase& c : kVerbs) {
        SCOPED_TRACE(c.name);
        const ProgramResult run = RunProgram(kCliProgram, c.arguments, RunEnvironment(second), "", kQuickLimitMs);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(run.exitCode, 11) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find("held by process " + std::to_string(updater.Pid()) + ", user root"),
                  std::string::npos)
            << run.out << run.err;
    }
    EXPECT_EQ(modem.Commands().size(), commands) << "a command reached the modem in the middle of the update";
    EXPECT_EQ(modem.Frames().size(), frames);

    ASSERT_TRUE(updater.Signal(SIGTERM));
    const ProgramResult ended = updater.Finish(kRunLimitMs);
    EXPECT_FALSE(ended.timedOut) << ended.out << ended.err;
    modem.Stop();
}

// A lock file left by an updater that has ended (its process id names no process) does not keep
// the modem: the probe takes it over, reaches the modem, and removes the file when it is done.
TEST(CliModemLock, AStaleLockFileIsTakenOver) {
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    ScratchFolder payloadRoot;
    std::string lockFile;
    {
        LockHolderChild holder;  // only to learn the lock file's name for this modem
        ASSERT_TRUE(holder.Start(FENNWICK_LOCK_HOLDER_PATH, {"--port", "7", "--registry"})) << holder.Line();
        lockFile = LockFileOf(holder.Line());
        ASSERT_FALSE(lockFile.empty()) << holder.Line();
        EXPECT_EQ(holder.Stop(), 0);
    }
    ASSERT_FALSE(fs::exists(lockFile)) << "the holder removed its file";
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    int status = 0;
    waitpid(ended, &status, 0);
    {
        char text[32];
        std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(ended));
        std::ofstream(lockFile) << text;
    }
    const ProgramResult run = RunProgram(kCliProgram, {"probe", "--timeout", "10"}, RunEnvironment(payloadRoot), "", kQuickLimitMs);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(kVersion), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(lockFile)) << "the probe's own lock file goes with it";
    std::error_code code;
    fs::remove(lockFile, code);
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing
