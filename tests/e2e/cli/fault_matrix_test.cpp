// The fault matrix: whole `fennwick-cli update` runs against the simulated modem, one row per way a
// real update can go wrong. Each row gives the modem's faults, the program's arguments and what must
// come out: the exit code, the result object's outcome and a key part of its message, a bound on the
// time (the run's own time limit: a hang fails the row, a slow machine does not), and what must be
// true afterwards: every archive the modem holds equals a carried file byte for byte (all seven, or
// none, or fewer than seven), no payload file or folder of the program's is left, the program has
// ended, and the update lock is free. A row that leaves the modem part-way goes on as an owner
// would: the modem is unplugged and plugged in again (the simulator restarted on the same store,
// in the mode the modem was left in) and a second update must pass with every archive whole.
//
// Rows of one kind are one table; the tables are GoogleTest parameters, so each row is a CTest test
// of its own and the rows run in parallel.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "common/sha256.h"
#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

// A run that has not ended after this long hangs; no row comes near it on a quiet machine.
constexpr int kRowLimitMs = 120000;

enum class Archives { kAll, kNone, kSome };

struct Row {
    const char* name;
    std::vector<std::string> sim;  // the modem's options after the quick re-enumeration ones
    std::vector<std::string> cli;  // after "update --yes --json"
    int exitCode;
    const char* outcome;           // the result object's "outcome"
    const char* message;           // a part of the result object's "message"
    Archives archives = Archives::kNone;
    bool replug = false;           // the modem is left part-way: replug it and update again
    // Optional: prepares the case in `scratch` (a firmware folder, an environment variable).
    void (*prepare)(const fs::path& scratch, std::vector<std::string>& cli, Environment& environment) = nullptr;
    // Optional: the signal sent once the modem has received `signalAt` `signalCount` times.
    int signal = 0;
    const char* signalAt = "";
    size_t signalCount = 1;
    bool fileSizeLimit = false;    // the program runs with a small RLIMIT_FSIZE (a full disk)
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// `piece` `count` times, for a reply that trickles.
std::string Trickle(int count, const std::string& piece) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// The mode the modem is in after the run, from its transcript: the last AT%MODE=n it answered OK.
int ModeAfterRun(const SimulatedModem& modem, int startMode) {
    int mode = startMode, pending = -1;
    for (const SimTranscriptEntry& entry : modem.Transcript()) {
        if (entry.dir == "rx" && entry.cmd.rfind("AT%MODE=", 0) == 0 && entry.cmd.size() == 9) {
            pending = entry.cmd[8] - '0';
        } else if (entry.dir == "rx" && !entry.cmd.empty()) {
            pending = -1;
        } else if (entry.dir == "tx" && pending >= 0) {
            if (entry.bytes.find("OK") != std::string::npos) mode = pending, pending = -1;
            if (entry.bytes.find("ERROR") != std::string::npos) pending = -1;
        }
    }
    return mode;
}

struct RunOutcome {
    ProgramResult run;
    std::string outcome, message;
    double seconds = 0;
};

RunOutcome ResultOf(ProgramResult run, std::chrono::steady_clock::time_point start) {
    RunOutcome r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const SimTranscriptEntry& line : JsonLines(run.out)) {
        if (Member(line, "type") != "result") continue;
        r.outcome = Member(line, "outcome");
        // The message, and the advice on what to do now beside it.
        r.message = Member(line, "message") + " " + Member(line, "advice");
        EXPECT_EQ(Member(line, "exit_code"), std::to_string(run.exitCode)) << run.out;
    }
    r.run = std::move(run);
    return r;
}

// What a run left below the payload root, but for what is meant to stay: the update lock's file and
// the state folder that holds the run's log (the test environment puts both there).
std::set<std::string> LeftIn(const ScratchFolder& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.Path())) {
        const std::string name = entry.path().filename().string();
        if (name != "fennwick-update.lock" && name != "state") names.insert(name);
    }
    return names;
}

class FaultMatrix : public ::testing::TestWithParam<Row> {
protected:
    void RunRow() {
        const Row& row = GetParam();
        ScratchFolder payloadRoot, scratch;
        SimulatedModem modem;
        std::vector<std::string> simOptions = kQuickSim;
        simOptions.insert(simOptions.end(), row.sim.begin(), row.sim.end());
        ASSERT_TRUE(modem.Start(simOptions, 7)) << modem.LastError();
        modem.ExportEnvironment();

        std::vector<std::string> cli = {"update", "--yes", "--json"};
        cli.insert(cli.end(), row.cli.begin(), row.cli.end());
        Environment environment = RunEnvironment(payloadRoot);
        if (row.prepare) row.prepare(scratch.Path(), cli, environment);

        const auto start = std::chrono::steady_clock::now();
        RunOutcome first;
        if (row.signal) {
            ChildProgram program(kCliProgram, cli, environment);
            ASSERT_TRUE(program.Started());
            const bool reached = modem.WaitForCommand(row.signalAt, kRowLimitMs, row.signalCount);
            ASSERT_TRUE(reached) << row.signalAt << "\n" << program.Finish(1000).out;
            ASSERT_TRUE(program.Signal(row.signal));
            if (row.signal == SIGINT) {
                // With --yes the first Ctrl-C only warns; the second stops the update.
                ASSERT_TRUE(program.WaitForOutput("\"type\":\"warning\"", kRowLimitMs)) << program.Finish(1000).out;
                ASSERT_TRUE(program.Signal(SIGINT));
            }
            first = ResultOf(program.Finish(kRowLimitMs), start);
        } else if (row.fileSizeLimit) {
            // 64 blocks of 512 bytes: the first carried file fits, the set does not.
            std::vector<std::string> wrapped = {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", kCliProgram};
            wrapped.insert(wrapped.end(), cli.begin(), cli.end());
            first = ResultOf(RunProgram("/bin/sh", wrapped, environment, "", kRowLimitMs), start);
        } else {
            first = ResultOf(RunProgram(kCliProgram, cli, environment, "", kRowLimitMs), start);
        }
        std::printf("[matrix] %s: exit %d in %.1f s real, %zu archives stored (%s: %s)\n", row.name,
                    first.run.exitCode, first.seconds, modem.StoredArchiveIds().size(), first.outcome.c_str(),
                    first.message.c_str());
        RecordProperty("first_run_s", std::to_string(first.seconds));

        // The program ended by itself within the bound, with the row's result.
        ASSERT_FALSE(first.run.timedOut) << "no end within " << kRowLimitMs / 1000 << " s\n" << first.run.out;
        EXPECT_EQ(first.run.exitCode, row.exitCode) << first.run.out << first.run.err;
        EXPECT_EQ(first.outcome, row.outcome) << first.run.out;
        EXPECT_NE(first.message.find(row.message), std::string::npos) << "expected: " << row.message << "\n"
                                                                     << first.message;
        // The run worked in a folder of its own and left there only the block-rejection log, and that
        // exactly when the modem rejected a data block (the engine's log<channel>.txt, channel 0).
        bool dataBlockRejected = false;
        for (const SimTranscriptEntry& frame : modem.Frames())
            if (frame.frame == "data" && frame.status != "AA01") dataBlockRejected = true;
        EXPECT_EQ(first.run.left, dataBlockRejected ? std::vector<std::string>{"log0.txt"} : std::vector<std::string>{});
        // What the modem holds.
        ExpectStoredArchivesWhole(modem);
        const size_t stored = modem.StoredArchiveIds().size();
        switch (row.archives) {
        case Archives::kAll: EXPECT_EQ(stored, static_cast<size_t>(kPayloadFileCount)); break;
        case Archives::kNone: EXPECT_EQ(stored, 0u); break;
        case Archives::kSome: EXPECT_LT(stored, static_cast<size_t>(kPayloadFileCount)); break;
        }
        // Nothing of the program's is left below the payload root.
        EXPECT_EQ(LeftIn(payloadRoot), std::set<std::string>{}) << "left behind below " << payloadRoot.Path();

        if (!row.replug) {
            // The lock is free: the next run gets past it, to its port check.
            const ProgramResult after = RunProgram(kCliProgram, {"update", "--yes", "--port", scratch.Path()},
                                                   RunEnvironment(payloadRoot), "", kRowLimitMs);
            EXPECT_EQ(after.exitCode, 4) << after.out << after.err;
            modem.Stop();
            return;
        }
        // The owner unplugs the modem and plugs it in again, then runs the update once more.
        const int mode = ModeAfterRun(modem, 0);
        EXPECT_TRUE(modem.Stop()) << modem.LastError();
        std::vector<std::string> replugged = kQuickSim;
        replugged.insert(replugged.end(), {"--mode", std::to_string(mode)});
        ASSERT_TRUE(modem.Start(replugged, 7)) << modem.LastError();
        modem.ExportEnvironment();
        const auto again = std::chrono::steady_clock::now();
        const RunOutcome second =
            ResultOf(RunProgram(kCliProgram, {"update", "--yes", "--json"}, RunEnvironment(payloadRoot), "", kRowLimitMs),
                     again);
        std::printf("[matrix] %s: replugged in mode %d, second run exit %d in %.1f s real\n", row.name, mode,
                    second.run.exitCode, second.seconds);
        ASSERT_FALSE(second.run.timedOut) << second.run.out;
        EXPECT_EQ(second.run.exitCode, 0) << second.run.out << second.run.err;
        EXPECT_EQ(second.outcome, "passed") << second.run.out;
        ExpectModemHoldsCarriedSet(modem);
        EXPECT_EQ(LeftIn(payloadRoot), std::set<std::string>{});
        modem.Stop();
    }
};

TEST_P(FaultMatrix, EndsBoundedWithItsResultAndLosesNothing) { RunRow(); }

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

constexpr const char* kRunAgain = "run `fennwick-cli update` again";
// A transfer given up on a modem that still answers: the engine returned it to normal mode.
constexpr const char* kBackInNormalMode =
    "the transfer of an archive failed The modem is back in normal mode with an incomplete firmware: run "
    "`fennwick-cli update` again.";
// The same after a rejected data block, whose comparison the engine wrote to its rejection log.
constexpr const char* kBackWithRejectionLog =
    "the transfer of an archive failed The modem is back in normal mode with an incomplete firmware: run "
    "`fennwick-cli update` again. The modem's answers to the rejected block are in log0.txt in the folder the "
    "tool was started in.";
// A modem gone from the bus for good in download mode, waited for as long as the come-back limit
// says: the run cannot return it, and says how to.
constexpr const char* kGoneNotBack =
    "\") and did not come back within 10 s The modem may be left in download mode: run `fennwick-cli recover` (if "
    "that fails, replug the modem), then run `fennwick-cli update` again.";
constexpr const char* kNothingSent = "No firmware was sent: run `fennwick-cli update` again; if the modem does not answer, replug it";

// The modem answers ERROR to one command of the sequence, once.
INSTANTIATE_TEST_SUITE_P(CommandError, FaultMatrix, ::testing::Values(
    Row{"At", {"--error", "AT:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"Bivn", {"--error", "AT+BIVN:1"}, {}, 9, "version-refused", "may not be updated by this tool; nothing was sent"},
    Row{"Debug", {"--error", "AT%DEBUG=99:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"NvClean", {"--error", "AT%NVCLEAN:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"Ifwr", {"--error", "AT%IFWR:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"ModeQuery", {"--error", "AT%MODE?:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"UsbModem0", {"--error", "AT%USBMODEM=0:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"Ate0", {"--error", "ATE0:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"Mode1", {"--error", "AT%MODE=1:1"}, {}, 6, "failed", "the modem refused a command"},
    Row{"Load", {"--error", "AT%LOAD:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"Prog2", {"--error", "AT%PROG=2:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"Mode0", {"--error", "AT%MODE=0:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"UsbModem1", {"--error", "AT%USBMODEM=1:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    // The same commands refused every time.
    Row{"Mode1Always", {"--error", "AT%MODE=1"}, {}, 6, "failed", "the modem refused a command"},
    Row{"LoadAlways", {"--error", "AT%LOAD"}, {}, 6, "failed", "it refused AT%LOAD", Archives::kNone, true},
    // AT%PROG=1 is taken instead; the restore of AT%USBMODEM is not checked.
    Row{"Prog2Always", {"--error", "AT%PROG=2"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"Mode0Always", {"--error", "AT%MODE=0"}, {}, 6, "failed", "the modem refused a command", Archives::kAll, true},
    Row{"UsbModem1Always", {"--error", "AT%USBMODEM=1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll}),
    RowName);

// The modem hangs at one command (answers nothing from then on) or in the middle of a transfer;
// a short silence limit ends the run. The test build's silence is real time: 6 s is several times
// the longest quiet spell of a working run (the shortened pause after a mode switch).
INSTANTIATE_TEST_SUITE_P(Silent, FaultMatrix, ::testing::Values(
    Row{"AtNvClean", {"--hang-on", "AT%NVCLEAN"}, {"--silence-limit", "6"}, 6, "modem-silent", "no sign of life for 6 s", Archives::kNone, true},
    Row{"AtMode1", {"--hang-on", "AT%MODE=1"}, {"--silence-limit", "6"}, 6, "modem-silent", "no sign of life for 6 s", Archives::kNone, true},
    Row{"AtLoad", {"--hang-on", "AT%LOAD"}, {"--silence-limit", "6"}, 7, "modem-silent", "no sign of life for 6 s", Archives::kNone, true},
    Row{"AtProg2", {"--hang-on", "AT%PROG=2"}, {"--silence-limit", "6"}, 6, "modem-silent", "no sign of life for 6 s", Archives::kNone, true},
    Row{"AtMode0", {"--hang-on", "AT%MODE=0"}, {"--silence-limit", "6"}, 7, "modem-silent", "no sign of life for 6 s", Archives::kSome, true},
    Row{"AtUsbModem1", {"--hang-on", "AT%USBMODEM=1"}, {"--silence-limit", "6"}, 7, "modem-silent", "no sign of life for 6 s", Archives::kSome, true},
    Row{"AtLastMode0", {"--hang-on", "AT%MODE=0:2"}, {"--silence-limit", "6"}, 6, "modem-silent", "no sign of life for 6 s", Archives::kAll, true},
    Row{"MidTransfer", {"--stop-at-block", "2"}, {"--silence-limit", "6"}, 7, "modem-silent", "no sign of life for 6 s", Archives::kNone, true},
    // Bytes that never make a reply line are no sign of life: a byte every half second for longer
    // than a row may take.
    Row{"TricklesBytes", {"--reply", "AT%DEBUG=99:" + Trickle(2 * kRowLimitMs / 1000, "x\\w500;")}, {"--silence-limit", "6"}, 6,
        "modem-silent", "no sign of life for 6 s", Archives::kNone},
    // A modem that left the bus is waited for as long as the come-back limit says, not the silence limit.
    Row{"GoneLongerThanTheSilenceLimit", {"--no-return"}, {"--come-back-limit", "10", "--silence-limit", "6"}, 8, "failed",
        "did not come back within 10 s after a mode switch", Archives::kNone, true}),
    RowName);

// The port goes away, and comes back only when the owner replugs the modem (or under another number).
INSTANTIATE_TEST_SUITE_P(Vanish, FaultMatrix, ::testing::Values(
    Row{"BeforeLoad", {"--vanish-on", "AT%LOAD"}, kShortComeBack, 8, "port-gone", kGoneNotBack, Archives::kNone, true},
    Row{"MidTransfer", {"--vanish-at-block", "2"}, kShortComeBack, 8, "port-gone", kGoneNotBack, Archives::kNone, true},
    Row{"WhileProgramming", {"--vanish-on", "AT%PROG=2"}, kShortComeBack, 8, "port-gone", kGoneNotBack, Archives::kNone, true},
    Row{"LastModeSwitch", {"--vanish-on", "AT%MODE=0:2"}, kShortComeBack, 8, "port-gone", kGoneNotBack, Archives::kAll, true},
    Row{"NeverComesBack", {"--no-return"}, kShortComeBack, 8, "failed", "did not come back within 10 s after a mode switch", Archives::kNone, true},
    Row{"OtherComNumber", {"--reenum-com", "8,9"}, {}, 0, "passed", "the modem is back on COM9", Archives::kAll}),
    RowName);

// The block protocol: rejections, a slow acknowledgement, a modem that takes no data.
INSTANTIATE_TEST_SUITE_P(Blocks, FaultMatrix, ::testing::Values(
    Row{"RejectedOnce", {"--reject-block", "1:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"RejectedTwice", {"--reject-block", "1:2"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"RejectedThreeTimes", {"--reject-block", "1:3"}, {}, 7, "failed", kBackWithRejectionLog, Archives::kNone, true},
    Row{"HeaderRejected", {"--reject-block", "0:1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"HeaderRejectedThreeTimes", {"--reject-block", "0:3"}, {}, 7, "failed", kBackInNormalMode, Archives::kNone, true},
    // A flash erase of 5 s before the acknowledgement.
    Row{"SlowHeaderAck", {"--ack-delay-header", "5000:3"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"TakesNoData", {"--stop-at-block", "1"}, {"--silence-limit", "6"}, 7, "modem-silent", "no sign of life for 6 s", Archives::kNone, true}),
    RowName);

// The modem's identity and start state.
INSTANTIATE_TEST_SUITE_P(Identity, FaultMatrix, ::testing::Values(
    Row{"StartsInDownloadMode", {"--mode", "1"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"WrongVersion", {"--software-version", "PLV_AT_BX999CAT9_V2.0.0"}, {}, 9, "version-refused", "may not be updated by this tool; nothing was sent"},
    // The identity read and the update's first question get an empty version, its second the
    // real one; then also the second question: the modem is refused with advice.
    Row{"EmptyVersionOnce", {"--reply-times", "AT+BIVN:2:\\r\\n,,,,,,,,,,\\r\\n\\r\\nOK\\r\\n"}, {}, 0, "passed", "the modem is back on COM7", Archives::kAll},
    Row{"EmptyVersionTwice", {"--reply-times", "AT+BIVN:3:\\r\\n,,,,,,,,,,\\r\\n\\r\\nOK\\r\\n"}, {}, 9, "version-refused", "no software version when asked twice; nothing was sent"},
    // The modem leaves while it is asked for its IMEI: a lost port, not a refused version.
    Row{"LeavesDuringItsIdentity", {"--vanish-on", "AT+GSN"}, {}, 8, "port-gone", "went away while the modem was asked for its identity; nothing was sent"}),
    RowName);

// A damaged firmware folder (--firmware DIR), one check of the pre-flight each.
void CopySmallSet(const fs::path& to) {
    for (const PayloadFile& file : PayloadFileTable)
        fs::copy_file(fs::path(FENNWICK_SMALL_SET_DIR) / file.fileName, to / file.fileName);
}
void FlipByte(const fs::path& file, size_t at) {
    auto bytes = ReadBytes(file);
    if (at >= bytes.size()) at = bytes.size() / 2;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    WriteBytes(file, bytes);
}
void UseFolder(const fs::path& s, std::vector<std::string>& cli) {
    cli.insert(cli.end(), {"--firmware", s.string()});
}
void WriteSums(const fs::path& folder) {
    std::string text;
    for (const PayloadFile& file : PayloadFileTable) {
        const auto bytes = ReadBytes(folder / file.fileName);
        text += Sha256Hex(Sha256Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) + "  " + file.fileName + "\n";
    }
    WriteBytes(folder / "SHA256SUMS", std::vector<char>(text.begin(), text.end()));
}

INSTANTIATE_TEST_SUITE_P(FirmwareSet, FaultMatrix, ::testing::Values(
    Row{"HeaderTag", {}, {}, 10, "bad-firmware", "loader.wrapped: not a wrapped archive (tag)", Archives::kNone, false,
        [](const fs::path& s, std::vector<std::string>& cli, Environment&) { CopySmallSet(s); FlipByte(s / "loader.wrapped", 0); UseFolder(s, cli); }},
    Row{"HeaderXor", {}, {}, 10, "bad-firmware", "loader.wrapped: header words do not XOR to zero", Archives::kNone, false,
        [](const fs::path& s, std::vector<std::string>& cli, Environment&) { CopySmallSet(s); FlipByte(s / "loader.wrapped", 0x18); UseFolder(s, cli); }},
    Row{"Deflate", {}, {}, 10, "bad-firmware", "modem.wrapped: zlib", Archives::kNone, false,
        [](const fs::path& s, std::vector<std::string>& cli, Environment&) { CopySmallSet(s); FlipByte(s / "modem.wrapped", ~size_t(0)); UseFolder(s, cli); }},
    Row{"Sha256Sums", {}, {}, 10, "bad-firmware", "factory_tests.wrapped: SHA-256", Archives::kNone, false,
        [](const fs::path& s, std::vector<std::string>& cli, Environment&) {
            CopySmallSet(s);
            WriteSums(s);
            FlipByte(s / "factory_tests.wrapped", ~size_t(0));
            UseFolder(s, cli);
        }},
    Row{"MissingFile", {}, {}, 5, "missing-file", "productConfig.bin: missing or unreadable", Archives::kNone, false,
        [](const fs::path& s, std::vector<std::string>& cli, Environment&) { CopySmallSet(s); fs::remove(s / "productConfig.bin"); UseFolder(s, cli); }}),
    RowName);

// The payload folder cannot be written: its root is a regular file; the disk is full.
INSTANTIATE_TEST_SUITE_P(PayloadFolder, FaultMatrix, ::testing::Values(
    Row{"RootIsAFile", {}, {}, 1, "payload-folder", "could not be prepared", Archives::kNone, false,
        [](const fs::path& s, std::vector<std::string>&, Environment& e) {
            WriteBytes(s / "file", {'x'});
            e.push_back({"FENNWICK_PAYLOAD_ROOT", (s / "file").string()});
        }},
    Row{"DiskFull", {}, {}, 1, "payload-folder", "could not be written to", Archives::kNone, false, nullptr, 0, "", 1, true}),
    RowName);

// A signal at each phase: the first mode switch, a transfer, programming, the last mode switch.
// The modem answers these steps late so that the signal finds the engine waiting in them.
INSTANTIATE_TEST_SUITE_P(Signal, FaultMatrix, ::testing::Values(
    Row{"IntAtSwitch", {"--late", "AT%MODE=1:8000:1"}, {}, 130, "interrupted", kNothingSent, Archives::kNone, true, nullptr, SIGINT, "AT%MODE=1"},
    Row{"IntInTransfer", {"--ack-delay-ms", "20000:1"}, {}, 130, "interrupted", kRunAgain, Archives::kNone, true, nullptr, SIGINT, "AT%LOAD"},
    Row{"IntWhileProgramming", {"--prog-delay-ms", "8000"}, {}, 130, "interrupted", kRunAgain, Archives::kSome, true, nullptr, SIGINT, "AT%PROG=2"},
    Row{"IntAtLastSwitch", {"--late", "AT%MODE=0:8000"}, {}, 130, "interrupted", kRunAgain, Archives::kAll, true, nullptr, SIGINT, "AT%MODE=0", 2},
    Row{"TermAtSwitch", {"--late", "AT%MODE=1:8000:1"}, {}, 143, "interrupted", kNothingSent, Archives::kNone, true, nullptr, SIGTERM, "AT%MODE=1"},
    Row{"TermInTransfer", {"--ack-delay-ms", "20000:1"}, {}, 143, "interrupted", kRunAgain, Archives::kNone, true, nullptr, SIGTERM, "AT%LOAD"},
    Row{"TermWhileProgramming", {"--prog-delay-ms", "8000"}, {}, 143, "interrupted", kRunAgain, Archives::kSome, true, nullptr, SIGTERM, "AT%PROG=2"},
    Row{"HupInTransfer", {"--ack-delay-ms", "20000:1"}, {}, 129, "interrupted", kRunAgain, Archives::kNone, true, nullptr, SIGHUP, "AT%LOAD"},
    Row{"HupAtLastSwitch", {"--late", "AT%MODE=0:8000"}, {}, 129, "interrupted", kRunAgain, Archives::kAll, true, nullptr, SIGHUP, "AT%MODE=0", 2}),
    RowName);

// A second instance started while an update runs is refused at once and leaves the first alone.
TEST(FaultMatrixSecondInstance, IsRefusedWithElevenAndTheFirstPasses) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    // Keeps the first run in its transfer a while: 5 s before the first archive's header is
    // acknowledged (a delay of every block would come near the engine's block-rate limit).
    sim.insert(sim.end(), {"--ack-delay-header", "5000:6"});
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    ChildProgram first(kCliProgram, {"update", "--yes", "--json"}, RunEnvironment(payloadRoot));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(modem.WaitForCommand("AT%LOAD", kRowLimitMs));
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome second = ResultOf(
        RunProgram(kCliProgram, {"update", "--yes", "--json"}, RunEnvironment(payloadRoot), "", kRowLimitMs), start);
    std::printf("[matrix] SecondInstance: exit %d in %.1f s real (%s)\n", second.run.exitCode, second.seconds,
                second.outcome.c_str());
    ASSERT_FALSE(second.run.timedOut);
    EXPECT_EQ(second.run.exitCode, 11) << second.run.out;
    EXPECT_EQ(second.outcome, "already-running") << second.run.out;
    EXPECT_NE(second.message.find("(process " + std::to_string(first.Pid()) + ")"), std::string::npos) << second.message;
    const ProgramResult firstRun = first.Finish(kRowLimitMs);
    ASSERT_FALSE(firstRun.timedOut);
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.out << firstRun.err;
    ExpectModemHoldsCarriedSet(modem);
    EXPECT_EQ(LeftIn(payloadRoot), std::set<std::string>{});
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing
