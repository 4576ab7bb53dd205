// fennwick-cli update --all against several simulated modems that share one ports folder and one
// registry export, each at a place of its own: all pass; one fails while the others pass; two
// that swap COM numbers on re-enumeration are each followed; one that comes back at another place
// is not taken for another; Ctrl-C, SIGTERM and SIGHUP end every update on its failure path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cli/cli_child.h"
#include "tests/e2e/cli/cli_test_support.h"
#include "tests/support/port_holder.h"

namespace fennwick::testing {
namespace {

struct ModemSpec {
    int com;
    std::vector<std::string> faults;  // further simulator options (faults, re-enumeration)
};

std::string Imei(size_t k) { return "35693803564380" + std::to_string(k + 1); }
std::string Place(size_t k) { return "Port_#000" + std::to_string(k + 1) + ".Hub_#0001"; }

// Starts the modems, the first one's folder holding the shared ports folder and export.
class Modems {
public:
    bool Start(const std::vector<ModemSpec>& specs, std::string& error) {
        for (size_t k = 0; k < specs.size(); ++k) {
            auto modem = std::make_unique<SimulatedModem>();
            SimulatedModemOptions options;
            options.com = specs[k].com;
            options.arguments = kQuickSim;
            options.arguments.insert(options.arguments.end(),
                                     {"--instance", "USB\\VID_4B5E&PID_7A31&MI_00\\6&m" + std::to_string(k) + "&0&0000",
                                      "--location", Place(k), "--imei", Imei(k)});
            if (k > 0) {
                options.arguments.insert(options.arguments.end(), {"--ports-dir", modems_[0]->PortsDir(), "--registry",
                                                                   modems_[0]->RegistryFile()});
            }
            options.arguments.insert(options.arguments.end(), specs[k].faults.begin(), specs[k].faults.end());
            if (!modem->Start(options)) {
                error = modem->LastError();
                return false;
            }
            modems_.push_back(std::move(modem));
        }
        modems_[0]->ExportEnvironment();
        return true;
    }
    ~Modems() {
        for (size_t k = modems_.size(); k-- > 0;) modems_[k]->Stop();
    }
    SimulatedModem& operator[](size_t k) { return *modems_[k]; }

private:
    std::vector<std::unique_ptr<SimulatedModem>> modems_;
};

// The final "modem" lines of a --json run, by IMEI.
std::map<std::string, SimTranscriptEntry> ModemResults(const std::string& out) {
    std::map<std::string, SimTranscriptEntry> results;
    for (const SimTranscriptEntry& line : JsonLines(out))
        if (Member(line, "type") == "modem") results[Member(line, "imei")] = line;
    return results;
}

struct ManyCase {
    const char* name;
    std::vector<ModemSpec> modems;
    std::vector<std::string> outcomes;  // by modem
    int exitCode;
    // --port values instead of --all: "COMn", or "dev:K" for the device (pty) of modem K.
    std::vector<std::string> ports = {};
    std::vector<std::string> options = {};  // further options of the update
};

void PrintTo(const ManyCase& c, std::ostream* os) { *os << c.name; }

class CliMany : public ::testing::TestWithParam<ManyCase> {};

TEST_P(CliMany, EachModemEndsOnItsOwn) {
    const ManyCase& c = GetParam();
    ScratchFolder payloadRoot;
    Modems modems;
    std::string error;
    ASSERT_TRUE(modems.Start(c.modems, error)) << error;
    std::vector<std::string> arguments = {"update", "--yes", "--json"};
    arguments.insert(arguments.end(), kShortComeBack.begin(), kShortComeBack.end());
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (c.ports.empty()) arguments.push_back("--all");
    for (const std::string& port : c.ports) {
        std::string value = port;
        if (port.rfind("dev:", 0) == 0) {
            const size_t k = std::stoul(port.substr(4));
            value = std::filesystem::canonical(modems[k].DevicePath(c.modems[k].com)).string();
        }
        arguments.insert(arguments.end(), {"--port", value});
    }
    const ProgramResult run = RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", kRunLimitMs);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;

    const auto results = ModemResults(run.out);
    ASSERT_EQ(results.size(), c.modems.size()) << run.out;
    std::map<std::string, std::string> channels;  // channel -> IMEI
    for (size_t k = 0; k < c.modems.size(); ++k) {
        SCOPED_TRACE("modem " + std::to_string(k));
        const SimTranscriptEntry& result = results.at(Imei(k));
        EXPECT_EQ(Member(result, "outcome"), c.outcomes[k]) << Member(result, "message");
        EXPECT_EQ(Member(result, "location"), Place(k));
        EXPECT_TRUE(channels.emplace(Member(result, "channel"), Imei(k)).second) << "a channel used twice";
        if (c.outcomes[k] == "passed") {
            ExpectModemHoldsCarriedSet(modems[k]);
            // One update's commands reached this modem, no more: no other channel took it for its own.
            const std::vector<std::string> commands = modems[k].Commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT%DEBUG=99"), 1);
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT%LOAD"), 7);
            EXPECT_EQ(modems[k].Events("programmed").size(), 7u);
            EXPECT_EQ(Member(result, "new_version"), kVersion);
        }
    }
    // Each modem is one record in the user's history, with its own outcome and exit code.
    std::map<std::string, SimTranscriptEntry> records;  // IMEI -> record
    for (const SimTranscriptEntry& record : HistoryRecords(payloadRoot)) records.emplace(Member(record, "imei"), record);
    ASSERT_EQ(records.size(), c.modems.size());
    for (size_t k = 0; k < c.modems.size(); ++k) {
        SCOPED_TRACE("history of modem " + std::to_string(k));
        const SimTranscriptEntry& record = records.at(Imei(k));
        EXPECT_EQ(Member(record, "verb"), "update");
        EXPECT_EQ(Member(record, "place"), Place(k));
        EXPECT_EQ(Member(record, "result"), c.outcomes[k]);
        EXPECT_EQ(Member(record, "exit_code"), Member(results.at(Imei(k)), "exit_code"));
        EXPECT_EQ(Member(record, "failed_step").empty(), c.outcomes[k] == "passed");
    }

    // The log file holds one section per modem with that modem's trace only: a passed modem's
    // section loads the six wrapped archives once each (productConfig.bin is no archive).
    std::string logPath;
    for (const SimTranscriptEntry& line : JsonLines(run.out))
        if (Member(line, "type") == "result") logPath = Member(line, "log");
    ASSERT_FALSE(logPath.empty()) << run.out;
    std::ifstream logFile(logPath, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    for (size_t k = 0; k < c.modems.size(); ++k) {
        const size_t begin = log.find("IMEI " + Imei(k));
        ASSERT_NE(begin, std::string::npos) << "no section for modem " << k;
        const std::string section = log.substr(begin, log.find("\n=== ", begin) - begin);
        size_t loads = 0;
        for (size_t at = section.find("\nLoading "); at != std::string::npos; at = section.find("\nLoading ", at + 1)) ++loads;
        if (c.outcomes[k] == "passed") {
            EXPECT_EQ(loads, 6u) << "modem " << k;
        }
    }

    // Every progress and status event names the channel and the modem of that channel.
    size_t events = 0;
    for (const SimTranscriptEntry& line : JsonLines(run.out)) {
        const std::string type = Member(line, "type");
        if (type != "progress" && type != "status") continue;
        ++events;
        ASSERT_TRUE(channels.count(Member(line, "channel"))) << "event on an unknown channel";
        EXPECT_EQ(channels.at(Member(line, "channel")), Member(line, "imei"));
    }
    EXPECT_GT(events, 10 * c.modems.size());
}

const std::vector<std::string> kVanish = {"--vanish-at-block", "1", "--no-return"};
const std::vector<std::string> kRejectAlways = {"--reject-block", "1:99"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CliMany,
    ::testing::Values(
        ManyCase{"TwoPass", {{5, {}}, {7, {}}}, {"passed", "passed"}, 0},
        ManyCase{"ThreePass", {{5, {}}, {6, {}}, {7, {}}}, {"passed", "passed", "passed"}, 0},
        ManyCase{"RejectedBlockFailsOneOfThree", {{5, {}}, {6, kRejectAlways}, {7, {}}}, {"passed", "failed", "passed"}, 7},
        // The engine gives a refused AT%LOAD the transfer's result; it is a refused command all the same.
        ManyCase{"ARefusedLoadIsARefusedCommand", {{5, {"--error", "AT%LOAD"}}, {7, {}}}, {"failed", "passed"}, 6},
        // The first stops answering at its first AT%LOAD: the silence limit stops its update alone,
        // and the other passes.
        ManyCase{"ASilentModemIsStoppedAlone", {{5, {"--hang-on", "AT%LOAD"}}, {7, {}}}, {"modem-silent", "passed"}, 7, {},
                 {"--silence-limit", "6"}},
        ManyCase{"VanishingPortFailsOneOfTwo", {{5, kVanish}, {7, {}}}, {"failed", "passed"}, 8},
        // The two swap their numbers at every re-enumeration: 5 <-> 7.
        ManyCase{"SwappedComNumbersAreFollowed",
                 {{5, {"--reenum-com", "7,5"}}, {7, {"--reenum-com", "5,7"}}}, {"passed", "passed"}, 0},
        // The first comes back at a place where no modem was: it is not followed; the other goes on.
        ManyCase{"AModemBackAtAnotherPlaceIsNotTaken",
                 {{5, {"--reenum-location", "Port_#0009.Hub_#0002"}}, {7, {}}}, {"failed", "passed"}, 8},
        // A device path is followed through the mode switches like a COM number; the first modem
        // named again by its COM number is still updated once.
        ManyCase{"DevicePathAndTheSameModemTwice", {{5, {}}, {7, {}}}, {"passed", "passed"}, 0, {"dev:0", "COM7", "COM5"}},
        // The first misses its first chance to answer (AT and ATI go unanswered once): it is asked again.
        ManyCase{"AModemThatMissesItsFirstAnswerIsAskedAgain",
                 {{5, {"--silent", "AT:1", "--silent", "ATI:1"}}, {7, {}}}, {"passed", "passed"}, 0},
        // The first answers everything but its IMEI query, the second everything but its version
        // query, through one identity read (the probe sends each query three times): both are asked
        // again (without the IMEI the first could not be told apart when it comes back; without
        // the version the second would be refused).
        ManyCase{"AnIdentityWithoutImeiOrVersionIsAskedAgain",
                 {{5, {"--silent", "AT+GSN:3"}}, {7, {"--silent", "AT+BIVN:3"}}}, {"passed", "passed"}, 0}),
    [](const ::testing::TestParamInfo<ManyCase>& info) { return std::string(info.param.name); });

// A --log file that cannot be opened ends the run before any modem hears of it, for one modem as
// for several: the run has one log file, opened at its start.
TEST(CliManyLog, ALogThatCannotBeOpenedEndsTheRunBeforeAnyModemIsAsked) {
    ScratchFolder payloadRoot;
    Modems modems;
    std::string error;
    ASSERT_TRUE(modems.Start({{5, {}}, {7, {}}}, error)) << error;
    const std::string log = payloadRoot.Path() + "/no-such-folder/run.log";
    for (const bool several : {false, true}) {
        SCOPED_TRACE(several ? "--all" : "one modem");
        std::vector<std::string> arguments = {"update", "--yes", "--json", "--log", log};
        if (several) arguments.push_back("--all");
        const ProgramResult run = RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", kRunLimitMs);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const std::vector<SimTranscriptEntry> lines = JsonLines(run.out);
        ASSERT_FALSE(lines.empty()) << run.out;
        EXPECT_EQ(Member(lines.back(), "type"), "result");
        EXPECT_EQ(Member(lines.back(), "outcome"), "log") << run.out;
        for (size_t k = 0; k < 2; ++k) EXPECT_TRUE(modems[k].Commands().empty()) << "modem " << k;
    }
}

// With a German locale the run's question for several modems is German, as it is for one; "n"
// ends the run with nothing sent.
// Piped, each modem's line follows the engine's typed steps where no status text says what it
// does (the switch before productConfig.bin); a modem that failed ends on a line that says so and
// where (the work the engine was at, not the recovery that followed); a passed one on "passed".
TEST(CliManyEnd, EachLineShowsTheCurrentStepAndAFailedOneSaysWhereItFailed) {
    ScratchFolder payloadRoot;
    Modems modems;
    std::string error;
    ASSERT_TRUE(modems.Start({{5, {"--error", "AT%LOAD"}}, {7, {}}}, error)) << error;
    std::vector<std::string> arguments = {"update", "--yes", "--all"};
    arguments.insert(arguments.end(), kShortComeBack.begin(), kShortComeBack.end());
    const ProgramResult run = RunProgram(kCliProgram, arguments, RunEnvironment(payloadRoot), "", kRunLimitMs);
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    const std::string failed = Imei(0), passed = Imei(1);
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.out.size();) {
        const size_t end = run.out.find('\n', at);
        lines.push_back(run.out.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Each modem's lines, in order.
    std::map<std::string, std::vector<std::string>> shown;
    for (const std::string& line : lines)
        for (const std::string& imei : {failed, passed})
            if (line.rfind("#", 0) == 0 && line.find(" [" + imei + "] ") != std::string::npos)
                shown[imei].push_back(line.substr(line.find("] ") + 2));
    ASSERT_FALSE(shown[failed].empty()) << run.out;
    ASSERT_FALSE(shown[passed].empty()) << run.out;
    EXPECT_EQ(shown[failed].back(), "FAILED at sending nocd.iso.wrapped 1/7") << run.out;
    EXPECT_EQ(shown[passed].back(), "passed") << run.out;
    const std::vector<std::string>& steps = shown[passed];
    EXPECT_NE(std::find(steps.begin(), steps.end(), "switching the modem before productConfig.bin 7/7"), steps.end())
        << run.out;
    EXPECT_NE(std::find(steps.begin(), steps.end(), "programming modem.wrapped 5/7"), steps.end()) << run.out;
}

TEST(CliManyLanguage, AGermanLocaleGetsTheQuestionInGerman) {
    ScratchFolder payloadRoot;
    Modems modems;
    std::string error;
    ASSERT_TRUE(modems.Start({{5, {}}, {7, {}}}, error)) << error;
    Environment german = RunEnvironment(payloadRoot);
    for (auto& [name, value] : german)
        if (name == "LANG") value = "de_DE.UTF-8";
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--all"}, german, "n\n", kRunLimitMs);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Diese 2 Modems gleichzeitig updaten?\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  an Port_#0001.Hub_#0001\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Das Update starten? [j/n] "), std::string::npos) << run.out;
    for (size_t k = 0; k < 2; ++k) {
        const std::vector<std::string> commands = modems[k].Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT%MODE=1"), 0) << "modem " << k;
    }
}

// A modem whose port another process holds (as an update holds it: the advisory lock) is left out
// with the reason its port could not be opened and who holds it; the question then lists the other
// one only, and the answer "n" ends the run with nothing sent.
TEST(CliManyHeldPort, AModemWhosePortIsHeldIsLeftOutWithTheReason) {
    ScratchFolder payloadRoot;
    Modems modems;
    std::string error;
    ASSERT_TRUE(modems.Start({{5, {}}, {7, {}}}, error)) << error;
    const std::string device = std::filesystem::canonical(modems[0].DevicePath(7)).string();  // the shared ports folder
    PortHolder holder(device);
    const bool held = holder.Holding();
    const std::string holderNamed = holder.Named();
    ProgramResult run;
    if (held)
        run = RunProgram(kCliProgram, {"update", "--port", "COM5", "--port", "COM7"}, RunEnvironment(payloadRoot), "n\n",
                         kRunLimitMs);
    holder.Release();
    ASSERT_TRUE(held) << "the holder could not take " << device;
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    const std::string left = std::string("COM7: no modem answered with its IMEI (its port cannot be opened: ") +
                             std::strerror(EWOULDBLOCK) + "; " + device + " is in use by ";
    const size_t at = run.err.find(left);
    ASSERT_NE(at, std::string::npos) << "expected: " << left << "\n" << run.err;
    const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
    EXPECT_NE(line.find(holderNamed), std::string::npos) << line;
    EXPECT_EQ(run.err.find("COM5: no modem answered"), std::string::npos) << run.err;
    EXPECT_TRUE(modems[1].Commands().empty()) << "nothing reached the held modem";
}

struct ManySignalCase {
    const char* name;
    int signal;
    int exitCode;
    const char* words;  // how the run names the signal
    std::vector<std::string> faults;  // holds each modem in the phase
    bool inTransfer;                  // else in the pause after the switch to download mode
};

void PrintTo(const ManySignalCase& c, std::ostream* os) { *os << c.name; }

// A signal while both modems are in their transfers, or in the pause after their switch to
// download mode (the engine has closed the port), ends every update on its failure path (the
// engine's own ending of a cancelled step): each modem gets its result, is returned to normal
// mode (AT%MODE=0 after the signal) and its message says so, the run ends with the signal's exit
// code, and the payload folder is gone with every level the run made. SIGTERM and SIGHUP must not
// end the process in the middle of the updates.
class CliManySignal : public ::testing::TestWithParam<ManySignalCase> {};

TEST_P(CliManySignal, EndsEveryUpdateOnItsFailurePath) {
    const ManySignalCase& c = GetParam();
    ScratchFolder payloadRoot;
    Modems modems;
    std::string error;
    ASSERT_TRUE(modems.Start({{5, c.faults}, {7, c.faults}}, error)) << error;
    std::vector<std::string> arguments = {"update", "--yes", "--json", "--all"};
    arguments.insert(arguments.end(), kShortComeBack.begin(), kShortComeBack.end());
    ChildProgram program(kCliProgram, arguments, RunEnvironment(payloadRoot));
    ASSERT_TRUE(program.Started());
    auto inPhase = [&](size_t k) {
        return c.inTransfer ? DataBlockArrived(modems[k]) : !modems[k].Events("gone").empty();  // left after AT%MODE=1
    };
    ASSERT_TRUE(WaitUntil([&] { return inPhase(0) && inPhase(1); })) << program.Finish(1000).out;
    ASSERT_TRUE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));

    ASSERT_TRUE(program.Signal(c.signal));
    const size_t stoppedAt[2] = {modems[0].Transcript().size(), modems[1].Transcript().size()};
    const ProgramResult run = program.Finish(kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.out.find(std::string("fennwick-cli: ") + c.words + "; ending every update"), std::string::npos)
        << run.out;
    const auto results = ModemResults(run.out);
    ASSERT_EQ(results.size(), 2u) << run.out;
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("modem " + std::to_string(k));
        EXPECT_EQ(Member(results.at(Imei(k)), "outcome"), "failed");
        EXPECT_EQ(Member(results.at(Imei(k)), "message"), "stopped; the modem is back in normal mode");
        EXPECT_LT(modems[k].StoredArchiveIds().size(), static_cast<size_t>(kPayloadFileCount));
        const std::vector<SimTranscriptEntry> transcript = modems[k].Transcript();
        EXPECT_EQ(ModeByTranscript(transcript, 0), 0);
        EXPECT_EQ(CommandCount(transcript, "AT%MODE=0", stoppedAt[k]), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(PayloadFolderFor(payloadRoot)));
    // Nor any level this run made above it: nothing that holds nothing is left.
    const std::filesystem::path programFiles =
        std::filesystem::path(PayloadFolderFor(payloadRoot)).parent_path().parent_path();
    EXPECT_FALSE(std::filesystem::exists(programFiles)) << programFiles << " was left behind";
}

// Each modem holds back every acknowledgement for 6 s (well within the come-back limit the
// recovery waits for a busy modem), or stays away for 6 s after its switch.
const std::vector<std::string> kSlowBlocks = {"--ack-delay-ms", "6000:1"};
const std::vector<std::string> kAwayAfterTheSwitch = {"--reenum-gap-ms", "6000"};

INSTANTIATE_TEST_SUITE_P(
    Signals, CliManySignal,
    ::testing::Values(ManySignalCase{"Int", SIGINT, 130, "interrupted", kSlowBlocks, true},
                      ManySignalCase{"Term", SIGTERM, 143, "ended by SIGTERM", kSlowBlocks, true},
                      ManySignalCase{"HangUp", SIGHUP, 129, "the terminal was closed (SIGHUP)", kSlowBlocks, true},
                      ManySignalCase{"TermInSwitchPause", SIGTERM, 143, "ended by SIGTERM", kAwayAfterTheSwitch, false}),
    [](const ::testing::TestParamInfo<ManySignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick::testing
