// fennwick-cli at the edges, natively: one update at a time (two programs), bad paths given as
// files, folders, FIFOs or ports, a modem that stops answering, SIGTERM/SIGHUP during an update,
// and a payload root in another user's folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"
#include "tests/support/port_holder.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kQuickLimitMs = 30000;

TEST(CliLock, SecondUpdateIsRefusedAtOnceWhileTheFirstHoldsTheLock) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    // The first run waits at its start question, holding the lock.
    ChildProgram first(kCliProgram, {"update"}, RunEnvironment(payloadRoot));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitForOutput("Start the update? [y/n]", kRunLimitMs)) << first.Finish(1000).out;

    const ProgramResult second =
        RunProgram(kCliProgram, {"update", "--yes", "--json"}, RunEnvironment(payloadRoot), "", kQuickLimitMs);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 11) << second.out << second.err;
    EXPECT_NE(second.out.find("another update is running (process " + std::to_string(first.Pid()) + ")"),
              std::string::npos)
        << second.out;
    EXPECT_NE(second.out.find("\"outcome\":\"already-running\""), std::string::npos) << second.out;

    first.Write("n\n");
    const ProgramResult ended = first.Finish(kRunLimitMs);
    EXPECT_EQ(ended.exitCode, 1) << ended.out << ended.err;
    // Released with the first program: the next run gets past the lock (to its port check).
    const ProgramResult after = RunProgram(kCliProgram, {"update", "--yes", "--port", payloadRoot.Path()},
                                           RunEnvironment(payloadRoot), "", kQuickLimitMs);
    EXPECT_EQ(after.exitCode, 4) << after.out << after.err;
    modem.Stop();
}

struct BadPathCase {
    const char* name;
    // Prepares the case in `scratch`; returns the arguments and adds to the environment.
    std::vector<std::string> (*prepare)(const fs::path& scratch, Environment& environment);
    int exitCode;
    const char* message;  // in standard error; "@" stands for the scratch folder
};

void PrintTo(const BadPathCase& c, std::ostream* os) { *os << c.name; }

class CliBadPath : public ::testing::TestWithParam<BadPathCase> {};

TEST_P(CliBadPath, IsRefusedByNameWithoutCrashOrWait) {
    const BadPathCase& c = GetParam();
    ScratchFolder payloadRoot, scratch;
    Environment environment = RunEnvironment(payloadRoot);
    const std::vector<std::string> arguments = c.prepare(scratch.Path(), environment);
    const ProgramResult run = RunProgram(kCliProgram, arguments, environment, "", kQuickLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    std::string expected;
    for (const char* at = c.message; *at; ++at) expected += *at == '@' ? scratch.Path() : std::string(1, *at);
    EXPECT_NE(run.err.find(expected), std::string::npos) << "expected: " << expected << "\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CliBadPath,
    ::testing::Values(
        BadPathCase{"InspectFolder",
                    [](const fs::path& s, Environment&) { return std::vector<std::string>{"inspect", s.string()}; },
                    10, "@: cannot be read (is a folder, not a file)"},
        BadPathCase{"InspectFifo",
                    [](const fs::path& s, Environment&) {
                        mkfifo((s / "fifo").c_str(), 0600);
                        return std::vector<std::string>{"inspect", (s / "fifo").string()};
                    },
                    10, "@/fifo: cannot be read (is a FIFO, not a regular file)"},
        BadPathCase{"InspectDevice",
                    [](const fs::path& s, Environment&) {
                        fs::create_symlink("/dev/zero", s / "zero");
                        return std::vector<std::string>{"inspect", (s / "zero").string()};
                    },
                    10, "@/zero: cannot be read (is a device, not a regular file)"},
        BadPathCase{"FirmwareFileIsAFolder",
                    [](const fs::path& s, Environment&) {
                        for (const PayloadFile& row : PayloadFileTable)
                            fs::copy_file(fs::path(FENNWICK_SMALL_SET_DIR) / row.fileName, s / row.fileName);
                        fs::remove(s / "modem.wrapped");
                        fs::create_directory(s / "modem.wrapped");
                        return std::vector<std::string>{"update", "--yes", "--firmware", s.string()};
                    },
                    5, "@/modem.wrapped: is a folder, not a file"},
        BadPathCase{"RegistryIsAFolder",
                    [](const fs::path& s, Environment& e) {
                        e.push_back({"FENNWICK_REGISTRY", s.string()});
                        return std::vector<std::string>{"update", "--yes", "--timeout", "1"};
                    },
                    3, "registry file @ is not a regular file"},
        BadPathCase{"PortIsARegularFile",
                    [](const fs::path& s, Environment&) {
                        std::ofstream(s / "file") << "not a tty";
                        return std::vector<std::string>{"update", "--yes", "--timeout", "86400", "--port",
                                                        (s / "file").string()};
                    },
                    4, "@/file is a regular file, not a serial device"},
        BadPathCase{"PortIsAFolder",
                    [](const fs::path& s, Environment&) {
                        return std::vector<std::string>{"update", "--yes", "--timeout", "86400", "--port", s.string()};
                    },
                    4, "@ is a folder, not a serial device"},
        BadPathCase{"ComNumberWithoutLink",
                    [](const fs::path& s, Environment& e) {
                        e.push_back({"FENNWICK_PORTS_DIR", s.string()});
                        return std::vector<std::string>{"update", "--yes", "--timeout", "86400", "--port", "COM9"};
                    },
                    4, "COM9 has no device: @/com9"}),
    [](const ::testing::TestParamInfo<BadPathCase>& info) { return std::string(info.param.name); });

// A --port that is no serial device is refused by every verb that takes one, at once (a wait
// would last the day that --timeout allows and run past the test's limit) and with exit code 4.
struct NotAPortCase {
    const char* name;
    std::vector<std::string> verb;  // the verb and its options before --port
    const char* kind;               // "null": /dev/null; "file": a regular file; "folder": a folder
    const char* message;            // in standard error; "@" stands for the path given
};

void PrintTo(const NotAPortCase& c, std::ostream* os) { *os << c.name; }

class CliNotAPort : public ::testing::TestWithParam<NotAPortCase> {};

TEST_P(CliNotAPort, IsRefusedAtOnceWithExitCode4) {
    const NotAPortCase& c = GetParam();
    ScratchFolder payloadRoot, scratch;
    std::string path = "/dev/null";
    if (std::string(c.kind) == "file") {
        path = scratch.Path() + "/file";
        std::ofstream(path) << "not a tty";
    } else if (std::string(c.kind) == "folder") {
        path = scratch.Path();
    }
    std::vector<std::string> arguments = c.verb;
    arguments.insert(arguments.end(), {"--timeout", "86400", "--port", path});
    const ProgramResult run = RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", kQuickLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    std::string expected;
    for (const char* at = c.message; *at; ++at) expected += *at == '@' ? path : std::string(1, *at);
    EXPECT_NE(run.err.find("fennwick-cli: " + expected), std::string::npos) << "expected: " << expected << "\n" << run.err;
    EXPECT_EQ(run.err.find("in use by"), std::string::npos) << run.err;
}

constexpr const char* kNotATerminal = "@ is not a serial device (a character device, but not a terminal)";

INSTANTIATE_TEST_SUITE_P(
    Verbs, CliNotAPort,
    ::testing::Values(
        NotAPortCase{"UpdateDevNull", {"update", "--yes"}, "null", kNotATerminal},
        NotAPortCase{"UpdateFile", {"update", "--yes"}, "file", "@ is a regular file, not a serial device"},
        NotAPortCase{"UpdateFolder", {"update", "--yes"}, "folder", "@ is a folder, not a serial device"},
        // With several --port the whole run is refused before any modem is asked.
        NotAPortCase{"UpdateSeveral", {"update", "--yes", "--port", "/dev/zero"}, "null",
                     "/dev/zero is not a serial device (a character device, but not a terminal)"},
        NotAPortCase{"ProbeDevNull", {"probe"}, "null", kNotATerminal},
        NotAPortCase{"ProbeFile", {"probe"}, "file", "@ is a regular file, not a serial device"},
        NotAPortCase{"ProbeFolder", {"probe"}, "folder", "@ is a folder, not a serial device"},
        NotAPortCase{"RecoverDevNull", {"recover"}, "null", kNotATerminal},
        NotAPortCase{"RecoverFile", {"recover"}, "file", "@ is a regular file, not a serial device"},
        NotAPortCase{"RecoverFolder", {"recover"}, "folder", "@ is a folder, not a serial device"}),
    [](const ::testing::TestParamInfo<NotAPortCase>& info) { return std::string(info.param.name); });

// A serial port that another process holds (as an update holds it: the advisory lock): probe and
// update say why the probe could not open it, in the system's words, and who holds it.
TEST(CliHeldPort, TheProbesOpenFailureNamesTheReasonAndTheHolder) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    PortHolder holder(slave);
    const bool held = holder.Holding();
    const std::string why = "cannot open " + slave + ": " + std::strerror(EWOULDBLOCK) + "; " + slave +
                            " is in use by " + holder.Named();
    const std::string found = "no modem answered within 1 s on " + slave + " (" + std::strerror(EWOULDBLOCK) + "; " +
                              slave + " is in use by " + holder.Named() + ")";
    ProgramResult probe, update;
    if (held) {
        ScratchFolder payloadRoot;
        probe = RunProgram(kCliProgram, {"probe", "--timeout", "86400", "--port", slave}, RunEnvironment(payloadRoot), "",
                           kQuickLimitMs);
        update = RunProgram(kCliProgram, {"update", "--yes", "--timeout", "1", "--port", slave},
                            RunEnvironment(payloadRoot), "", kQuickLimitMs);
    }
    holder.Release();
    close(master);
    ASSERT_TRUE(held) << "the holder could not take " << slave;
    EXPECT_EQ(probe.exitCode, 4) << probe.out << probe.err;
    EXPECT_NE(probe.err.find("fennwick-cli: " + why), std::string::npos) << "expected: " << why << "\n" << probe.err;
    EXPECT_EQ(update.exitCode, 3) << update.out << update.err;
    EXPECT_NE((update.out + update.err).find(found), std::string::npos) << "expected: " << found << "\n"
                                                                         << update.out << update.err;
}

TEST(CliSilentModem, SilenceLimitEndsTheRunWithWordsAlongTheWay) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), {"--silent", "AT%LOAD"});  // the modem stops answering at the first load
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--json", "--silence-limit", "8"},
                                         RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
    int waiting = 0;
    std::string outcome, message, advice;
    for (const SimTranscriptEntry& line : JsonLines(run.out)) {
        if (Member(line, "type") == "waiting") {
            ++waiting;
            EXPECT_EQ(Member(line, "limit_s"), "8");
            EXPECT_FALSE(Member(line, "status").empty());
        }
        if (Member(line, "type") == "result") {
            outcome = Member(line, "outcome");
            message = Member(line, "message");
            advice = Member(line, "advice");
        }
    }
    EXPECT_GE(waiting, 5) << run.out;  // one a second from 2 s of silence on
    EXPECT_EQ(outcome, "modem-silent") << run.out;
    EXPECT_NE(message.find("the modem gave no sign of life for 8 s"), std::string::npos) << message;
    EXPECT_NE(advice.find("run `fennwick-cli update` again"), std::string::npos) << advice;
    EXPECT_FALSE(fs::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

struct SignalCase {
    const char* name;
    int signal;
    int exitCode;
    const char* message;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class CliSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliSignal, EndsTheUpdateLikeAnAnsweredCtrlC) {
    const SignalCase& c = GetParam();
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), {"--ack-delay-ms", "20000:1"});  // the first data block keeps the engine waiting
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    ChildProgram program(kCliProgram, {"update", "--yes"}, RunEnvironment(payloadRoot));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput("Status: sending ", kRunLimitMs)) << program.Finish(1000).out;
    // The signal comes while the engine waits for the first data block's acknowledgement: once the
    // modem has that block (the status line comes before AT%LOAD is even sent).
    ASSERT_TRUE(WaitUntil([&] { return DataBlockArrived(modem); })) << program.Finish(1000).out;
    // The payload is on disk while the update runs.
    ASSERT_TRUE(fs::exists(PayloadFolderFor(payloadRoot)));
    ASSERT_TRUE(program.Signal(c.signal));
    const ProgramResult run = program.Finish(kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run `fennwick-cli update` again"), std::string::npos) << run.err;
    // The run ends with three lines: what failed, the phase, what to do now with the log's path;
    // the log holds the engine's trace, which the terminal did not show.
    const size_t last = run.err.rfind("fennwick-cli: ");
    ASSERT_NE(last, std::string::npos) << run.err;
    const std::string end = run.err.substr(last);
    EXPECT_EQ(std::count(end.begin(), end.end(), '\n'), 3) << end;
    EXPECT_NE(end.find("\n  phase: sending nocd.iso.wrapped 1/7\n"), std::string::npos) << end;
    const std::string marker = "The engine's trace is in ";
    const size_t at = end.find(marker);
    ASSERT_NE(at, std::string::npos) << end;
    const std::string logPath = end.substr(at + marker.size(), end.find('\n', at) - at - marker.size());
    EXPECT_EQ(logPath.rfind(payloadRoot.Path() + "/state/fennwick/fennwick-cli-", 0), 0u) << logPath;
    std::ifstream logFile(logPath);
    const std::string trace((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("#Error: cancelled"), std::string::npos) << trace;
    EXPECT_EQ(run.err.find("#Error"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("#Error"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(PayloadFolderFor(payloadRoot)));
    EXPECT_LT(modem.StoredArchiveIds().size(), static_cast<size_t>(kPayloadFileCount));
    modem.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliSignal,
    ::testing::Values(SignalCase{"Term", SIGTERM, 143, "ended by SIGTERM during the update"},
                      SignalCase{"HangUp", SIGHUP, 129, "the terminal was closed (SIGHUP) during the update"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Once the update has passed, the program waits for the modem to come back; Ctrl-C, SIGTERM and
// SIGHUP end that wait at once (the firmware is in place), with the signal's exit code and a
// message that says the update passed. The modem here never comes back and the program would wait
// ten minutes for it, far beyond the run's limit.
class CliComeBackWait : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliComeBackWait, EndsAtASignalAndSaysTheUpdatePassed) {
    const SignalCase& c = GetParam();
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), {"--return-times", "3"});  // the fourth mode switch, the last one, leaves it away
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    ChildProgram program(kCliProgram, {"update", "--yes", "--json", "--come-back-limit", "600"},
                         RunEnvironment(payloadRoot));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput("\"words\":\"waiting for the modem to come back\"", kRunLimitMs))
        << program.Finish(1000).out;
    ASSERT_TRUE(program.Signal(c.signal));
    const ProgramResult run = program.Finish(kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << "the wait did not end at the signal\n" << run.out << run.err;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Member(lines.back(), "type"), "result");
    EXPECT_EQ(Member(lines.back(), "outcome"), "interrupted");
    EXPECT_EQ(Member(lines.back(), "message"),
              std::string("the update passed; ") + c.message + " while waiting for the modem to come back");
    ExpectModemHoldsCarriedSet(modem);
    EXPECT_FALSE(fs::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliComeBackWait,
    ::testing::Values(SignalCase{"Int", SIGINT, 130, "interrupted with Ctrl-C"},
                      SignalCase{"Term", SIGTERM, 143, "ended by SIGTERM"},
                      SignalCase{"HangUp", SIGHUP, 129, "the terminal was closed (SIGHUP)"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A stopped update gives the modem back: a confirmed Ctrl-C, SIGTERM or SIGHUP in the pause after
// the switch to download mode (the engine has closed the port; the modem is away for 6 s), in a
// transfer (the modem holds back its first acknowledgement) or while the modem programs its flash
// (it answers AT%PROG=2 late) ends with the modem in normal mode,
// AT%MODE=0 among the commands it got after the stop, and last words that name the signal and
// the modem's state. A modem that does not come back within the come-back limit is named as such,
// with `fennwick-cli recover` to run.
enum class StopPhase { kSwitchPause, kTransfer, kProgramming };

struct StopCase {
    const char* name;
    int signal;
    int exitCode;
    const char* stoppedBy;  // the start of the result's message
    std::vector<std::string> sim;
    StopPhase phase;
    int modeAtEnd;
    const char* state;      // the end of the result's message
    const char* advice;     // a part of the advice
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CliStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CliStop, GivesTheModemBack) {
    const StopCase& c = GetParam();
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), c.sim.begin(), c.sim.end());
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    ChildProgram program(kCliProgram, {"update", "--yes", "--json", "--come-back-limit", "20"}, RunEnvironment(payloadRoot));
    ASSERT_TRUE(program.Started());
    auto reached = [&] {
        switch (c.phase) {
        case StopPhase::kSwitchPause: return !modem.Events("gone").empty();  // it left after AT%MODE=1
        case StopPhase::kTransfer: return DataBlockArrived(modem);
        case StopPhase::kProgramming: return CommandCount(modem.Transcript(), "AT%PROG=2") != 0;
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(reached)) << program.Finish(1000).out;
    ASSERT_TRUE(program.Signal(c.signal));
    if (c.signal == SIGINT) {
        // With --yes the first Ctrl-C only warns; the second one confirms.
        ASSERT_TRUE(program.WaitForOutput("\"type\":\"warning\"", kRunLimitMs)) << program.Finish(1000).out;
        ASSERT_TRUE(program.Signal(SIGINT));
    }
    const size_t stoppedAt = modem.Transcript().size();
    const ProgramResult run = program.Finish(kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;

    const std::vector<SimTranscriptEntry> transcript = modem.Transcript();
    EXPECT_EQ(ModeByTranscript(transcript, 0), c.modeAtEnd) << run.out;
    EXPECT_EQ(CommandCount(transcript, "AT%MODE=0", stoppedAt), c.modeAtEnd == 0 ? 1u : 0u) << run.out;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Member(lines.back(), "type"), "result");
    EXPECT_EQ(Member(lines.back(), "outcome"), "interrupted");
    EXPECT_EQ(Member(lines.back(), "message"), std::string(c.stoppedBy) + c.state);
    EXPECT_NE(Member(lines.back(), "advice").find(c.advice), std::string::npos) << Member(lines.back(), "advice");
    EXPECT_FALSE(fs::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

const std::vector<std::string> kAwayAfterTheSwitch = {"--reenum-gap-ms", "6000"};
const std::vector<std::string> kSlowFirstBlock = {"--ack-delay-ms", "10000:1"};
constexpr const char* kBack = "; the modem is back in normal mode";
constexpr const char* kNothingSentBack = "No firmware was sent: run `fennwick-cli update` again";
constexpr const char* kIncompleteBack = "The modem is back in normal mode with an incomplete firmware";

INSTANTIATE_TEST_SUITE_P(
    SignalsAndPhases, CliStop,
    ::testing::Values(
        StopCase{"IntInSwitchPause", SIGINT, 130, "interrupted during the update", kAwayAfterTheSwitch, StopPhase::kSwitchPause, 0, kBack,
                 kNothingSentBack},
        StopCase{"TermInSwitchPause", SIGTERM, 143, "ended by SIGTERM during the update", kAwayAfterTheSwitch, StopPhase::kSwitchPause, 0,
                 kBack, kNothingSentBack},
        StopCase{"HupInSwitchPause", SIGHUP, 129, "the terminal was closed (SIGHUP) during the update",
                 kAwayAfterTheSwitch, StopPhase::kSwitchPause, 0, kBack, kNothingSentBack},
        StopCase{"IntInTransfer", SIGINT, 130, "interrupted during the update", kSlowFirstBlock, StopPhase::kTransfer, 0, kBack,
                 kIncompleteBack},
        StopCase{"TermInTransfer", SIGTERM, 143, "ended by SIGTERM during the update", kSlowFirstBlock, StopPhase::kTransfer, 0, kBack,
                 kIncompleteBack},
        StopCase{"HupInTransfer", SIGHUP, 129, "the terminal was closed (SIGHUP) during the update", kSlowFirstBlock,
                 StopPhase::kTransfer, 0, kBack, kIncompleteBack},
        StopCase{"TermWhileProgramming", SIGTERM, 143, "ended by SIGTERM during the update", {"--prog-delay-ms", "8000"},
                 StopPhase::kProgramming, 0, kBack, kIncompleteBack},
        // The modem leaves for good after AT%MODE=1: the recovery looks for it for the come-back limit.
        StopCase{"TermInSwitchPauseModemNeverBack", SIGTERM, 143, "ended by SIGTERM during the update",
                 {"--no-return"}, StopPhase::kSwitchPause, 1,
                 "; the modem's port did not come back within 20 s, so the modem may be left in download mode",
                 "run `fennwick-cli recover`"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick::testing

namespace fennwick::testing {
namespace {

// An update killed in the middle of a transfer leaves the modem in download mode; recover brings
// it back to normal mode with the engine's recovery, and says so.
TEST(CliRecover, AfterAnInterruptedRunTheModemIsBackInNormalMode) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    {
        ChildProgram program(kCliProgram, {"update", "--yes"}, RunEnvironment(payloadRoot));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitForOutput("Status: sending ", kRunLimitMs)) << program.Finish(1000).out;
        ASSERT_TRUE(program.Signal(SIGKILL));  // nothing of the tool's own ending runs
        program.Finish(kRunLimitMs);
    }
    auto modeSwitches = [&modem] {
        std::vector<std::string> switches;
        for (const std::string& command : modem.Commands())
            if (command.rfind("AT%MODE=", 0) == 0) switches.push_back(command);
        return switches;
    };
    ASSERT_FALSE(modeSwitches().empty());
    ASSERT_EQ(modeSwitches().back(), "AT%MODE=1");  // left in download mode
    const ProgramResult run = RunProgram(kCliProgram, {"recover"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(modeSwitches().back(), "AT%MODE=0");
    EXPECT_NE(run.out.find("Result: the modem on COM"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("is in normal mode"), std::string::npos) << run.out;
    // The killed update wrote no record; the recovery is one.
    const std::vector<SimTranscriptEntry> records = HistoryRecords(payloadRoot);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Member(records[0], "verb"), "recover");
    EXPECT_EQ(Member(records[0], "result"), "recovered");
    EXPECT_EQ(Member(records[0], "exit_code"), "0");
    EXPECT_FALSE(Member(records[0], "port").empty());
    EXPECT_EQ(Member(records[0], "firmware_set"), "");  // a recovery sends no firmware
    modem.Stop();
}

// SIGTERM and SIGHUP end a recovery as they end an update: the engine's recovery is cut short on
// its failure path and the run ends with the signal's code and its result, instead of the process
// dying in the middle of it.
TEST(CliRecover, ATerminationSignalEndsTheRecoveryWithItsCodeAndResult) {
    struct Case {
        int signal;
        int exitCode;
        const char* message;
    };
    for (const Case& c : {Case{SIGTERM, 143, "ended by SIGTERM during the recovery"},
                          Case{SIGHUP, 129, "the terminal was closed (SIGHUP) during the recovery"}}) {
        SCOPED_TRACE(c.message);
        ScratchFolder payloadRoot;
        SimulatedModem modem;
        // In download mode, and slow to take AT%MODE=0: the signal comes while the recovery waits.
        std::vector<std::string> arguments = kQuickSim;
        arguments.insert(arguments.end(), {"--mode", "1", "--late", "AT%MODE=0:30000"});
        ASSERT_TRUE(modem.Start(arguments, 7)) << modem.LastError();
        modem.ExportEnvironment();
        ChildProgram program(kCliProgram, {"recover", "--json"}, RunEnvironment(payloadRoot));
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(modem.WaitForCommand("AT%MODE=0", kRunLimitMs)) << program.Finish(1000).out;
        ASSERT_TRUE(program.Signal(c.signal));
        const ProgramResult run = program.Finish(kRunLimitMs);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find("\"type\":\"result\",\"exit_code\":" + std::to_string(c.exitCode) +
                               ",\"outcome\":\"interrupted\""),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        modem.Stop();
    }
}

}  // namespace
}  // namespace fennwick::testing

namespace fennwick::testing {
namespace {

// A uid that no account uses: the "other user" (only root can give a folder away).
uid_t UnusedUid() {
    for (uid_t uid = 63000 + uid_t(getpid() % 1000);; ++uid)
        if (!getpwuid(uid)) return uid;
}

struct ForeignRootCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const ForeignRootCase& c, std::ostream* os) { *os << c.name; }

class CliForeignPayloadRoot : public ::testing::TestWithParam<ForeignRootCase> {};

// Root runs with a payload root in another user's folder: the run refuses it before the modem hears
// anything, names the folder and the variable, and makes nothing in that folder.
TEST_P(CliForeignPayloadRoot, IsRefusedBeforeTheModemHearsAnything) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can give a folder to another user";
    const ForeignRootCase& c = GetParam();
    ScratchFolder payloadRoot, otherHome;
    ASSERT_EQ(chown(otherHome.Path().c_str(), UnusedUid(), UnusedUid()), 0);
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    Environment environment = RunEnvironment(payloadRoot);
    const std::string foreign = otherHome.Path() + "/payload";
    for (auto& [name, value] : environment)
        if (name == "FENNWICK_PAYLOAD_ROOT") value = foreign;
    const ProgramResult run = RunProgram(kCliProgram, c.arguments, environment, "", kQuickLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    std::string outcome, message;
    for (const SimTranscriptEntry& line : JsonLines(run.out)) {
        if (Member(line, "type") != "result") continue;
        outcome = Member(line, "outcome");
        message = Member(line, "message");
    }
    EXPECT_EQ(outcome, "payload-folder") << run.out;
    EXPECT_NE(message.find("refusing " + otherHome.Path() + " (on the way to " + foreign +
                           ", chosen by FENNWICK_PAYLOAD_ROOT): it belongs to user "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("nothing was sent"), std::string::npos) << message;
    EXPECT_EQ(modem.Commands(), std::vector<std::string>{}) << "the modem was spoken to";
    EXPECT_TRUE(fs::is_empty(otherHome.Path())) << "root made something in the other user's folder";
    modem.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CliForeignPayloadRoot,
    ::testing::Values(ForeignRootCase{"OneModem", {"update", "--yes", "--json"}},
                      ForeignRootCase{"SeveralModems", {"update", "--yes", "--json", "--all"}}),
    [](const ::testing::TestParamInfo<ForeignRootCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick::testing
