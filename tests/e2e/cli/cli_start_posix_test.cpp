// fennwick-cli before an update starts, natively: Ctrl-C at the start question or while the modem
// is looked for ends the run with 130 and nothing sent, and the start-up stops the connection
// manager (a harmless stand-in under its real process name).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

struct BeforeStartCase {
    const char* name;
    bool modem;                          // a simulated modem answers on COM7
    std::vector<std::string> arguments;
    const char* trigger;                 // the output that is answered with Ctrl-C
};

void PrintTo(const BeforeStartCase& c, std::ostream* os) { *os << c.name; }

class CliCtrlCBeforeStart : public ::testing::TestWithParam<BeforeStartCase> {};

TEST_P(CliCtrlCBeforeStart, EndsWith130AndSendsNothing) {
    const BeforeStartCase& c = GetParam();
    ScratchFolder payloadRoot, empty;
    SimulatedModem modem;
    Environment environment = RunEnvironment(payloadRoot);
    if (c.modem) {
        ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
        modem.ExportEnvironment();
    } else {
        environment.push_back({"FENNWICK_PORTS_DIR", empty.Path() + "/ports"});
        environment.push_back({"FENNWICK_REGISTRY", empty.Path() + "/none.reg"});
    }
    // Standard input stays open: the question waits for an answer until Ctrl-C.
    ChildProgram program(kCliProgram, c.arguments, environment);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput(c.trigger, kRunLimitMs)) << program.Finish(1000).out;
    ASSERT_TRUE(program.Signal(SIGINT));
    const ProgramResult run = program.Finish(kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
    EXPECT_NE(run.err.find("interrupted before the update started"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Starting the update"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(PayloadFolderFor(payloadRoot)));
    if (c.modem) {
        // Only the identity queries before the question reached the modem.
        const std::vector<std::string> identity = {"AT", "ATI", "AT+BIVN", "AT+GMR", "AT+GSN"};
        const auto commands = modem.Commands();
        ASSERT_FALSE(commands.empty());
        for (const std::string& command : commands)
            EXPECT_NE(std::find(identity.begin(), identity.end(), command), identity.end()) << command;
        EXPECT_TRUE(modem.Frames().empty());
        EXPECT_TRUE(modem.StoredArchiveIds().empty());
        modem.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CliCtrlCBeforeStart,
    ::testing::Values(BeforeStartCase{"AtTheStartQuestion", true, {"update"}, "Start the update? [y/n]"},
                      // A search that would go on for ten minutes ends at Ctrl-C.
                      BeforeStartCase{"WhileLookingForTheModem", false, {"update", "--timeout", "600"},
                                      "Looking for the modem"}),
    [](const ::testing::TestParamInfo<BeforeStartCase>& info) { return std::string(info.param.name); });

// Whether the process (a child of this one, not yet waited for) has ended or has a SIGKILL on its
// way: a kill that was sent shows at once, even before the process has died.
bool EndedOrKilled(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return true;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX", 6) != std::string::npos) return true;
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            const unsigned long long pending = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
            if (pending & (1ull << (SIGKILL - 1))) return true;
        }
    }
    return false;
}

// The start of an update stops the connection manager, which would hold the modem's port, before
// it looks for the modem. The stand-in is a copy of a program that only sleeps, named as the
// connection manager. Every update on the machine stops that name, so the case looks at the moment
// the program says it is looking for the modem (CTest runs it alone).
TEST(CliStartUp, StopsTheConnectionManagerByItsProcessName) {
    ScratchFolder payloadRoot, empty, standInFolder;
    const fs::path standIn = fs::path(standInFolder.Path()) / "Quillon_Launcher.exe";
    fs::copy_file(FENNWICK_SLEEPER_PATH, standIn);
    ChildProgram manager(standIn.string(), {"120"}, {});
    ASSERT_TRUE(manager.Started());

    Environment environment = RunEnvironment(payloadRoot);
    environment.push_back({"FENNWICK_PORTS_DIR", empty.Path() + "/ports"});
    environment.push_back({"FENNWICK_REGISTRY", empty.Path() + "/none.reg"});
    ASSERT_FALSE(EndedOrKilled(manager.Pid()));
    ChildProgram program(kCliProgram, {"update", "--yes", "--timeout", "1"}, environment);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput("Looking for the modem", kRunLimitMs)) << program.Finish(1000).out;
    EXPECT_TRUE(EndedOrKilled(manager.Pid())) << "the connection manager was left running";
    const ProgramResult run = program.Finish(kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    // Ended by the kill: not by its own exit (7), nor by the time limit here.
    const ProgramResult stopped = manager.Finish(10000);
    EXPECT_FALSE(stopped.timedOut);
    EXPECT_EQ(stopped.exitCode, -1);
}

}  // namespace
}  // namespace fennwick::testing
