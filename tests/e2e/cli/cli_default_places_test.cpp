// fennwick-cli with no variable set (Linux): a simulated modem at the default places announces
// itself there and is found, through its re-enumerations, by the private-folder link the program
// keeps; a default folder that is not private is refused by both programs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

class CliDefaultPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            SetProcessVariable(name, std::nullopt);
        }
        // $XDG_RUNTIME_DIR/fennwick is the default folder; the update lock lives in $XDG_RUNTIME_DIR.
        SetProcessVariable("HOME", home_.Path());
        SetProcessVariable("XDG_RUNTIME_DIR", runtime_.Path());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) SetProcessVariable(name, value);
    }
    std::string State() const { return runtime_.Path() + "/fennwick"; }
    // The environment of a run, with the same runtime folder as the simulator's.
    Environment Run() const {
        Environment environment = RunEnvironment(payloadRoot_);
        for (auto& [name, value] : environment)
            if (name == "XDG_RUNTIME_DIR") value = runtime_.Path();
        return environment;
    }
    // The simulator at the default places (named explicitly, since the fixture names its own).
    bool StartAtDefaults(SimulatedModem& modem, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = kQuickSim;
        arguments.insert(arguments.end(), {"--ports-dir", State() + "/ports", "--registry", State() + "/registry.reg"});
        arguments.insert(arguments.end(), more.begin(), more.end());
        return modem.Start(arguments, 7);
    }

    static constexpr const char* kVariables[] = {"HOME", "XDG_RUNTIME_DIR", "FENNWICK_REGISTRY", "FENNWICK_PORTS_DIR"};
    ScratchFolder home_;
    ScratchFolder runtime_;
    ScratchFolder payloadRoot_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CliDefaultPlaces, AnUpdateFollowsTheAnnouncedModemThroughItsReenumerations) {
    SimulatedModem modem;
    ASSERT_TRUE(StartAtDefaults(modem, {"--reenum-com", "8,9,10,11,12,13"})) << modem.LastError();
    struct stat info {};
    ASSERT_EQ(lstat(State().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes"}, Run(), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Modem ready on /dev/pts/"), std::string::npos) << run.out;
    EXPECT_GE(modem.Events("registry").size(), 3u) << "the modem re-enumerated";
    EXPECT_NE(modem.CurrentComNumber(), 7);
    ExpectModemHoldsCarriedSet(modem);
    modem.Stop();
}

TEST_F(CliDefaultPlaces, ADefaultFolderOthersMayWriteIsNotTrusted) {
    SimulatedModem modem;
    ASSERT_TRUE(StartAtDefaults(modem)) << modem.LastError();
    const ProgramResult found = RunProgram(kCliProgram, {"probe"}, Run(), "", 60000);
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
    EXPECT_NE(found.out.find(kVersion), std::string::npos) << found.out;

    ASSERT_EQ(chmod(State().c_str(), 0777), 0);
    const ProgramResult refused =
        RunProgram(kCliProgram, {"probe", "--timeout", "1"}, Run(), "", 60000);
    // The announcement there is not looked at (the run says so, naming the folder), so the modem
    // announced there is not found; the run makes nothing of its own in the folder.
    EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("refusing " + State() + ": others may write into it (mode 0777)"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("a simulated modem announced there is not looked for"), std::string::npos)
        << refused.err;
    modem.Stop();

    SimulatedModem second;
    EXPECT_FALSE(StartAtDefaults(second)) << "the simulator must refuse the folder as well";
}

// The port has a line of its own before the start question, under the name the rest of the run
// gives it (the device node, not the private COM number), and is not printed again behind the
// waiting question.
TEST_F(CliDefaultPlaces, ThePortLineComesBeforeTheStartQuestionUnderTheNameTheRunUses) {
    SimulatedModem modem;
    ASSERT_TRUE(StartAtDefaults(modem)) << modem.LastError();
    ChildProgram program(kCliProgram, {"update"}, Run());
    ASSERT_TRUE(program.Started());
    const bool asked = program.WaitForOutput("Start the update? [y/n]", kRunLimitMs);
    program.Write("n\n");
    const ProgramResult run = program.Finish(kRunLimitMs);
    ASSERT_TRUE(asked) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;

    const size_t ready = run.out.find("Modem ready on ");
    ASSERT_NE(ready, std::string::npos) << run.out;
    const size_t nameStart = ready + std::string("Modem ready on ").size();
    const std::string name = run.out.substr(nameStart, run.out.find(' ', nameStart) - nameStart);
    EXPECT_EQ(name.rfind("/dev/pts/", 0), 0u) << run.out;
    const size_t question = run.out.find("Start the update? [y/n]");
    // Every port line stands at the start of a line, names the port as "Modem ready on" does, and
    // the first one comes before the question.
    size_t portLines = 0, firstPortLine = std::string::npos;
    for (size_t at = run.out.find("Port: "); at != std::string::npos; at = run.out.find("Port: ", at + 1)) {
        ++portLines;
        if (firstPortLine == std::string::npos) firstPortLine = at;
        EXPECT_TRUE(at == 0 || run.out[at - 1] == '\n') << "not on a line of its own:\n" << run.out;
        EXPECT_EQ(run.out.substr(at, run.out.find('\n', at) - at), "Port: " + name) << run.out;
    }
    EXPECT_EQ(portLines, 1u) << run.out;
    EXPECT_LT(firstPortLine, question) << run.out;
    EXPECT_EQ(modem.StoredArchiveIds().size(), 0u) << "nothing is sent to a modem whose update was declined";
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing
