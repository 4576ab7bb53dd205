// fennwick-cli's log file (Linux): the state folder is reached without following links and only
// when it is the user's own (root with another user's HOME included), a run that wrote nothing to
// its log leaves no file behind, and a log that cannot be written is said to be lost.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kQuickLimitMs = 30000;

// Every entry below `folder`, as paths relative to it.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> entries;
    std::error_code code;
    for (auto it = fs::recursive_directory_iterator(folder, code); !code && it != fs::recursive_directory_iterator();
         it.increment(code))
        entries.push_back(fs::relative(it->path(), folder).string());
    return entries;
}

std::string Joined(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += entry + "\n";
    return text;
}

uid_t UnusedUid() {
    for (uid_t uid = 61000; uid < 62000; ++uid)
        if (getpwuid(uid) == nullptr) return uid;
    return 0;
}

// A run that ends before any modem is asked anything: a firmware folder without the set.
std::vector<std::string> EarlyStoppedRun(const fs::path& scratch) {
    fs::create_directory(scratch / "no-set");
    return {"update", "--yes", "--firmware", (scratch / "no-set").string()};
}

TEST(CliLogFile, ARunStoppedBeforeTheEngineWroteAnythingLeavesNoLogFile) {
    ScratchFolder payloadRoot, scratch;
    Environment environment = RunEnvironment(payloadRoot);
    const fs::path state = fs::path(scratch.Path()) / "state";
    fs::create_directories(state / "fennwick");
    chmod((state / "fennwick").c_str(), 0700);
    for (auto& [name, value] : environment)
        if (name == "XDG_STATE_HOME") value = state.string();
    const ProgramResult run = RunProgram(kCliProgram, EarlyStoppedRun(scratch.Path()), environment, "", kQuickLimitMs);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    // The folder was there before the run and stays; the empty log file is gone.
    EXPECT_TRUE(fs::is_directory(state / "fennwick"));
    EXPECT_EQ(Joined(Entries(state)), "fennwick\n") << run.err;
    EXPECT_EQ(run.err.find("log file"), std::string::npos) << run.err;
}

struct StateFolderCase {
    const char* name;
    bool needsRoot;
    // Sets the state folder up below `scratch` and names it in the environment; returns the folder
    // in which nothing may appear, and the words the refusal must hold.
    std::function<std::pair<fs::path, std::string>(const fs::path& scratch, Environment& environment, uid_t other)> prepare;
};

void PrintTo(const StateFolderCase& c, std::ostream* os) { *os << c.name; }

class CliStateFolder : public ::testing::TestWithParam<StateFolderCase> {};

TEST_P(CliStateFolder, IsRefusedAndNothingIsMadeInIt) {
    const StateFolderCase& c = GetParam();
    uid_t other = 0;
    if (c.needsRoot) {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the folder must belong to another user";
        other = UnusedUid();
        if (other == 0) GTEST_SKIP() << "no unused uid in 61000..61999";
    }
    ScratchFolder payloadRoot, scratch;
    Environment environment = RunEnvironment(payloadRoot);
    const auto [untouched, refusal] = c.prepare(scratch.Path(), environment, other);
    const std::vector<std::string> before = Entries(untouched);
    const ProgramResult run = RunProgram(kCliProgram, EarlyStoppedRun(scratch.Path()), environment, "", kQuickLimitMs);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    EXPECT_NE(run.err.find(refusal), std::string::npos) << "expected: " << refusal << "\n" << run.err;
    EXPECT_NE(run.err.find("(the run goes on without a log file)"), std::string::npos) << run.err;
    EXPECT_EQ(Joined(Entries(untouched)), Joined(before)) << run.err;
}

void Set(Environment& environment, const std::string& name, const std::string& value) {
    for (auto& [key, current] : environment)
        if (key == name) {
            current = value;
            return;
        }
    environment.push_back({name, value});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliStateFolder,
    ::testing::Values(
        StateFolderCase{"XDG_STATE_HOME is a link to a folder elsewhere", false,
                        [](const fs::path& scratch, Environment& environment, uid_t) {
                            fs::create_directory(scratch / "elsewhere");
                            fs::create_directory_symlink(scratch / "elsewhere", scratch / "state");
                            Set(environment, "XDG_STATE_HOME", (scratch / "state").string());
                            return std::pair{scratch / "elsewhere",
                                             "refusing " + (scratch / "state").string() +
                                                 " (on the way to " + (scratch / "state" / "fennwick").string() +
                                                 ", chosen by XDG_STATE_HOME): it is a symbolic link, not a folder"};
                        }},
        StateFolderCase{"the fennwick level is a link to a folder elsewhere", false,
                        [](const fs::path& scratch, Environment& environment, uid_t) {
                            fs::create_directories(scratch / "elsewhere");
                            fs::create_directory(scratch / "state");
                            fs::create_directory_symlink(scratch / "elsewhere", scratch / "state" / "fennwick");
                            Set(environment, "XDG_STATE_HOME", (scratch / "state").string());
                            return std::pair{scratch / "elsewhere", std::string("it is a symbolic link, not a folder")};
                        }},
        StateFolderCase{"root with another user's HOME", true,
                        [](const fs::path& scratch, Environment& environment, uid_t other) {
                            fs::create_directory(scratch / "home");
                            chown((scratch / "home").c_str(), other, other);
                            Set(environment, "XDG_STATE_HOME", "");
                            Set(environment, "HOME", (scratch / "home").string());
                            return std::pair{scratch / "home", "refusing " + (scratch / "home").string() +
                                                                   " (on the way to " +
                                                                   (scratch / "home/.local/state/fennwick").string() +
                                                                   ", chosen by HOME): it belongs to user " +
                                                                   std::to_string(other)};
                        }},
        StateFolderCase{"a state folder of another user", true,
                        [](const fs::path& scratch, Environment& environment, uid_t other) {
                            fs::create_directories(scratch / "state" / "fennwick");
                            chown((scratch / "state" / "fennwick").c_str(), other, other);
                            chmod((scratch / "state" / "fennwick").c_str(), 0700);
                            Set(environment, "XDG_STATE_HOME", (scratch / "state").string());
                            return std::pair{scratch / "state", "refusing " + (scratch / "state" / "fennwick").string() +
                                                                    " (chosen by XDG_STATE_HOME): it belongs to user " +
                                                                    std::to_string(other)};
                        }}));

// A log file that takes nothing (a full disk): the run says so on standard error and in its
// JSON result, instead of passing with its trace silently lost.
TEST(CliLogFile, ALogThatCannotBeWrittenIsSaidToBeLost) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    // The engine's first mode switch is refused: a short run that writes the engine's trace.
    std::vector<std::string> simOptions = kQuickSim;
    simOptions.insert(simOptions.end(), {"--error", "AT%MODE=1"});
    ASSERT_TRUE(modem.Start(simOptions, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--log", "/dev/full", "--json"},
                                         RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    EXPECT_EQ(Member(lines.back(), "type"), "result");
    const std::string problem = Member(lines.back(), "log_error");
    EXPECT_EQ(problem.rfind("the log file /dev/full could not be written (No space left on device)", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\"type\":\"error\",\"text\":\"fennwick-cli: the log file /dev/full could not be written"),
              std::string::npos)
        << run.out;

    // For people: one line on standard error.
    const ProgramResult plain =
        RunProgram(kCliProgram, {"update", "--yes", "--log", "/dev/full"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    EXPECT_EQ(plain.exitCode, 6) << plain.out << plain.err;
    EXPECT_NE(plain.err.find("fennwick-cli: the log file /dev/full could not be written (No space left on device)"),
              std::string::npos)
        << plain.err;
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing

namespace fennwick::testing {
namespace {

// A run with --port reaches the device by a COM number of its own without making anything for it:
// a run killed with SIGKILL leaves no folder in the private runtime folder and nothing in the
// temporary folder, and the next run with --port goes as ever.
TEST(CliPinnedFolder, ARunKilledAfterPortLeavesNothingBehind) {
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    ScratchFolder payloadRoot, temporary;
    Environment environment = RunEnvironment(payloadRoot);
    environment.push_back({"FENNWICK_PORTS_DIR", payloadRoot.Path() + "/no-ports"});
    environment.push_back({"FENNWICK_REGISTRY", payloadRoot.Path() + "/no.reg"});
    environment.push_back({"TMPDIR", temporary.Path()});
    const fs::path runtime = fs::path(payloadRoot.Path()) / "fennwick";  // XDG_RUNTIME_DIR/fennwick
    const std::string device = fs::canonical(modem.DevicePath(7)).string();

    {
        ChildProgram program(kCliProgram, {"update", "--port", device}, environment);
        ASSERT_TRUE(program.Started());
        const bool asked = program.WaitForOutput("Start the update? [y/n]", kRunLimitMs);
        ASSERT_TRUE(program.Signal(SIGKILL));
        const ProgramResult run = program.Finish(kRunLimitMs);
        ASSERT_TRUE(asked) << run.out << run.err;
    }
    for (const std::string& entry : Entries(runtime))
        EXPECT_NE(entry.rfind("cli-", 0), 0u) << "a process folder is left: " << entry;
    EXPECT_EQ(Joined(Entries(temporary.Path())), "");

    // The next run with --port (here one that ends at its firmware check).
    ScratchFolder scratch;
    std::vector<std::string> arguments = EarlyStoppedRun(scratch.Path());
    arguments.insert(arguments.end(), {"--port", device});
    const ProgramResult next = RunProgram(kCliProgram, arguments, environment, "", kQuickLimitMs);
    EXPECT_EQ(next.exitCode, 5) << next.out << next.err;
    for (const std::string& entry : Entries(runtime))
        EXPECT_NE(entry.rfind("cli-", 0), 0u) << "a process folder is left: " << entry;
    EXPECT_EQ(Joined(Entries(temporary.Path())), "");
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing
