// fennwick-cli end to end, the parts that need the native build: firmware folders of the user's,
// inspect on damaged copies, device paths, and Ctrl-C (SIGINT) during an update.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "common/sha256.h"
#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

// A copy of the small generated set in a folder of its own.
void CopySmallSet(const fs::path& to) {
    for (const PayloadFile& row : PayloadFileTable)
        fs::copy_file(fs::path(FENNWICK_SMALL_SET_DIR) / row.fileName, to / row.fileName);
}

// The folder's regular files with their bytes; a FIFO or a link is named by what it is.
std::map<std::string, std::vector<char>> Snapshot(const fs::path& folder) {
    std::map<std::string, std::vector<char>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            const std::string target = fs::read_symlink(entry.path()).string();
            files[name] = std::vector<char>(target.begin(), target.end());
        } else if (entry.is_regular_file()) {
            files[name] = ReadBytes(entry.path());
        } else {
            files[name] = {'?'};
        }
    }
    return files;
}

struct FolderCase {
    const char* name;
    void (*damage)(const fs::path& folder);
    int exitCode;
    const char* message;
};

void FlipHeaderWord(const fs::path& folder) {
    auto bytes = ReadBytes(folder / "loader.wrapped");
    bytes[0x18] = static_cast<char>(bytes[0x18] ^ 0x5A);
    WriteBytes(folder / "loader.wrapped", bytes);
}
void Truncate(const fs::path& folder) {
    auto bytes = ReadBytes(folder / "modem.wrapped");
    bytes.resize(bytes.size() - 1);
    WriteBytes(folder / "modem.wrapped", bytes);
}
void RemoveOne(const fs::path& folder) { fs::remove(folder / "productConfig.bin"); }

// SHA256SUMS of the folder's seven files as they are now (sha256sum's format), with `extra` after.
void WriteSums(const fs::path& folder, const std::string& extra = "") {
    std::string text;
    for (const PayloadFile& row : PayloadFileTable) {
        const auto bytes = ReadBytes(folder / row.fileName);
        text += Sha256Hex(Sha256Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) + "  " + row.fileName + "\n";
    }
    text += extra;
    WriteBytes(folder / "SHA256SUMS", std::vector<char>(text.begin(), text.end()));
}
// A payload byte of an archive without a checksum of its own changed after the sums were made.
void ChangeAfterSums(const fs::path& folder) {
    WriteSums(folder);
    auto bytes = ReadBytes(folder / "factory_tests.wrapped");
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    WriteBytes(folder / "factory_tests.wrapped", bytes);
}
void SumsListAMissingFile(const fs::path& folder) { WriteSums(folder, std::string(64, 'a') + "  notes.txt\n"); }
// Files that would never end a read: a FIFO nobody writes to, a link to an endless device.
void SumsListAFifo(const fs::path& folder) {
    ASSERT_EQ(mkfifo((folder / "notes.fifo").c_str(), 0600), 0);
    WriteSums(folder, std::string(64, 'a') + "  notes.fifo\n");
}
void SumsListALinkToDevZero(const fs::path& folder) {
    fs::create_symlink("/dev/zero", folder / "zero.bin");
    WriteSums(folder, std::string(64, 'a') + "  zero.bin\n");
}

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class CliFirmwareFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(CliFirmwareFolder, BadSetIsRefusedBeforeAnyAtCommandAndLeftAsItWas) {
    const FolderCase& c = GetParam();
    ScratchFolder payloadRoot, user;
    CopySmallSet(user.Path());
    c.damage(user.Path());
    const auto before = Snapshot(user.Path());
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--firmware", user.Path()},
                                         RunEnvironment(payloadRoot), "", kRunLimitMs);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(modem.Commands().empty()) << "the modem was spoken to";
    EXPECT_EQ(Snapshot(user.Path()), before);
    modem.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Damages, CliFirmwareFolder,
    ::testing::Values(FolderCase{"HeaderXor", FlipHeaderWord, 10, "loader.wrapped: header words do not XOR to zero"},
                      FolderCase{"Truncated", Truncate, 10, "modem.wrapped: payload length"},
                      FolderCase{"MissingFile", RemoveOne, 5, "productConfig.bin: missing or unreadable"},
                      FolderCase{"ChangedAfterSha256Sums", ChangeAfterSums, 10, "factory_tests.wrapped: SHA-256"},
                      FolderCase{"Sha256SumsListAMissingFile", SumsListAMissingFile, 5, "notes.txt: missing or unreadable"},
                      FolderCase{"Sha256SumsListAFifo", SumsListAFifo, 5, "notes.fifo: is a FIFO, not a regular file"},
                      FolderCase{"Sha256SumsListALinkToDevZero", SumsListALinkToDevZero, 5,
                                 "zero.bin: is a device, not a regular file"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Several modems at once read a folder of the user's as one modem does, its SHA256SUMS included:
// a file changed after the sums were made is refused, and no firmware is sent.
TEST(CliFirmwareFolderAll, ASha256SumsMismatchIsRefusedAndNothingIsSent) {
    ScratchFolder payloadRoot, user;
    CopySmallSet(user.Path());
    ChangeAfterSums(user.Path());
    const auto before = Snapshot(user.Path());
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--all", "--firmware", user.Path()},
                                         RunEnvironment(payloadRoot), "", kRunLimitMs);
    EXPECT_EQ(run.exitCode, 10) << run.out << run.err;
    EXPECT_NE(run.err.find("factory_tests.wrapped: SHA-256"), std::string::npos) << run.err;
    const auto commands = modem.Commands();
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "AT%LOAD"), commands.end());
    EXPECT_EQ(Snapshot(user.Path()), before);
    modem.Stop();
}

// The fingerprint --version prints is the one anybody can compute from the carried files:
// `sha256sum` of the seven files in load order, hashed again, first 12 hex digits.
TEST(CliVersion, FingerprintIsTheSha256OfTheSetsSha256sumListing) {
    std::string command = "cd '" + std::string(FENNWICK_SMALL_SET_DIR) + "' && sha256sum";
    for (const PayloadFile& row : PayloadFileTable) command += std::string(" ") + row.fileName;
    command += " | sha256sum";
    const ProgramResult listing = RunProgram("/bin/sh", {"-c", command}, {}, "", 30000);
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    ScratchFolder payloadRoot;
    const ProgramResult version = RunProgram(kCliProgram, {"--version"}, RunEnvironment(payloadRoot), "", 30000);
    ASSERT_EQ(version.exitCode, 0);
    const size_t line = version.out.find("firmware set: ");
    ASSERT_NE(line, std::string::npos) << version.out;
    EXPECT_EQ(CarriedSetFingerprint(version.out.substr(line, version.out.find('\n', line) - line)),
              listing.out.substr(0, 12));
}

TEST(CliFirmwareFolder, GoodFolderIsSentAndNeverChanged) {
    for (bool sums : {false, true}) {
        SCOPED_TRACE(sums ? "with SHA256SUMS" : "without SHA256SUMS");
        ScratchFolder payloadRoot, user;
        CopySmallSet(user.Path());
        if (sums) WriteSums(user.Path());
        const auto before = Snapshot(user.Path());
        SimulatedModem modem;
        ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
        modem.ExportEnvironment();
        const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--firmware", user.Path()},
                                             RunEnvironment(payloadRoot), "", kRunLimitMs);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("Using " + user.Path() + "/SHA256SUMS: each of the 7 files") != std::string::npos, sums)
            << run.out;
        EXPECT_EQ(Snapshot(user.Path()), before);
        EXPECT_EQ(modem.StoredArchiveIds().size(), static_cast<size_t>(kPayloadFileCount));
        // Nothing was extracted: the carried set's folder was never made.
        EXPECT_FALSE(fs::exists(PayloadFolderFor(payloadRoot)));
        // The update is one record in the user's history, naming the folder's set by its fingerprint.
        const std::vector<SimTranscriptEntry> records = HistoryRecords(payloadRoot);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(Member(records[0], "verb"), "update");
        EXPECT_EQ(Member(records[0], "result"), "passed");
        EXPECT_EQ(Member(records[0], "exit_code"), "0");
        EXPECT_EQ(Member(records[0], "version_after"), kVersion);
        EXPECT_EQ(Member(records[0], "imei").size(), 15u);
        EXPECT_EQ(Member(records[0], "firmware_set").size(), 12u);
        EXPECT_EQ(Member(records[0], "failed_step"), "");
        EXPECT_FALSE(Member(records[0], "log").empty());
        modem.Stop();
    }
}

struct ExtractionCase {
    const char* name;
    bool modem;                           // false: no modem at all
    std::vector<std::string> simOptions;
    int exitCode;
    const char* message;
    bool written;                         // the carried set's first file was tried
    bool all = false;                     // update --all: the several-modem run meets the same write
};

void PrintTo(const ExtractionCase& c, std::ostream* os) { *os << c.name; }

class CliExtraction : public ::testing::TestWithParam<ExtractionCase> {};

// The carried set is written only once a modem has been found and passed the version check: with
// a folder in the place of the first payload file (its creation fails, and says so), a run that finds
// no modem or a refused one ends for that reason without a word of that file, and only a modem
// that passed meets the failed write. The payload folder itself is made and checked first.
TEST_P(CliExtraction, CarriedSetIsWrittenOnlyForAModemThatPassedTheVersionCheck) {
    const ExtractionCase& c = GetParam();
    ScratchFolder scratch;
    const std::string root = scratch.Path() + "/root";
    const fs::path blocker = fs::path(root) / "Program Files" / "Windows Service" / "Icera" / "nocd.iso.wrapped";
    fs::create_directories(blocker);
    Environment environment = {
        {"FENNWICK_PAYLOAD_ROOT", root}, {"XDG_RUNTIME_DIR", scratch.Path()}};
    SimulatedModem modem;
    std::vector<std::string> arguments = {"update", "--yes"};
    if (c.all) arguments.push_back("--all");
    if (c.modem) {
        std::vector<std::string> options = kQuickSim;
        options.insert(options.end(), c.simOptions.begin(), c.simOptions.end());
        ASSERT_TRUE(modem.Start(options, 7)) << modem.LastError();
        modem.ExportEnvironment();
    } else {
        environment.push_back({"FENNWICK_PORTS_DIR", scratch.Path() + "/ports"});
        environment.push_back({"FENNWICK_REGISTRY", scratch.Path() + "/none.reg"});
        arguments.insert(arguments.end(), {"--timeout", "2"});
    }
    const ProgramResult run = RunProgram(kCliProgram, arguments, environment, "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cannot create " + blocker.string()) != std::string::npos, c.written) << run.err;
    EXPECT_TRUE(fs::is_directory(blocker));  // not the run's: left as it was
    if (c.modem) {
        const auto commands = modem.Commands();
        EXPECT_EQ(std::find(commands.begin(), commands.end(), "AT%LOAD"), commands.end());
        modem.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modems, CliExtraction,
    ::testing::Values(ExtractionCase{"NoModem", false, {}, 3, "no modem answered within 2 s", false},
                      ExtractionCase{"VersionRefused", true, {"--software-version", "PLV_AT_BX999CAT9_V2.0.0"}, 9,
                                     "may not be updated", false},
                      ExtractionCase{"ModemPassed", true, {}, 1, "could not be written to", true},
                      ExtractionCase{"ModemPassedAll", true, {}, 1, "could not be written to", true, true}),
    [](const ::testing::TestParamInfo<ExtractionCase>& info) { return std::string(info.param.name); });

TEST(CliInspect, GeneratedSetIsValidAndDamagedCopiesAreNamed) {
    ScratchFolder scratch;
    std::vector<std::string> all;
    for (const PayloadFile& row : PayloadFileTable) all.push_back(std::string(FENNWICK_SMALL_SET_DIR) + "/" + row.fileName);
    const ProgramResult good = RunProgram(kCliProgram, [&] { std::vector<std::string> a{"inspect"}; a.insert(a.end(), all.begin(), all.end()); return a; }(), {}, "", 30000);
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    size_t valid = 0;
    for (size_t at = good.out.find(": valid\n"); at != std::string::npos; at = good.out.find(": valid\n", at + 1)) ++valid;
    EXPECT_EQ(valid, 7u) << good.out;
    EXPECT_NE(good.out.find("type             LDR (id 3)"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("type             not in the table (id 17)"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("signature type   1 SHA1/RSA"), std::string::npos);
    EXPECT_NE(good.out.find("  inflated size    "), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("SHA-256"), std::string::npos);  // only on request

    // --sha256: each file's digest, as sha256sum gives it.
    const ProgramResult sums = RunProgram(kCliProgram, {"inspect", "--sha256", all[4]}, {}, "", 30000);
    EXPECT_EQ(sums.exitCode, 0) << sums.out << sums.err;
    const auto modemBytes = ReadBytes(all[4]);
    EXPECT_NE(sums.out.find("  SHA-256          " +
                            Sha256Hex(Sha256Of({reinterpret_cast<const uint8_t*>(modemBytes.data()), modemBytes.size()})) + "\n"),
              std::string::npos) << sums.out;

    struct Damage {
        const char* file;
        size_t offset;  // from the end when fromEnd; ~0: the middle of the file
        bool fromEnd;
        const char* expected;
    };
    const Damage damages[] = {
        {"loader.wrapped", 0, false, "not a wrapped archive (tag)"},
        {"loader.wrapped", 0x18, false, "header words do not XOR to zero"},
        {"modem.wrapped", 516, true, "trailer does not begin with 9F AB E4 3F"},
        {"modem.wrapped", ~size_t(0), false, "zlib"},  // deep inside the compressed payload
        {"nocd.iso.wrapped", 517, true, "zlib Adler-32 does not match"},
    };
    for (const Damage& d : damages) {
        const fs::path copy = fs::path(scratch.Path()) / (std::string("damaged-") + d.file);
        auto bytes = ReadBytes(fs::path(FENNWICK_SMALL_SET_DIR) / d.file);
        const size_t at = d.offset == ~size_t(0) ? bytes.size() / 2 : d.fromEnd ? bytes.size() - d.offset : d.offset;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        WriteBytes(copy, bytes);
        const ProgramResult run = RunProgram(kCliProgram, {"inspect", all[0], copy.string()}, {}, "", 30000);
        EXPECT_EQ(run.exitCode, 10) << run.out;
        EXPECT_NE(run.out.find(copy.string() + ": INVALID: " + d.expected), std::string::npos) << run.out;
    }
    const ProgramResult missing = RunProgram(kCliProgram, {"inspect", scratch.Path() + "/nothing"}, {}, "", 30000);
    EXPECT_EQ(missing.exitCode, 10);
    EXPECT_NE(missing.err.find("cannot be read"), std::string::npos);
}

TEST(CliPort, DevicePathReachesTheModemAndAMissingDeviceIsAPortError) {
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    ScratchFolder payloadRoot;
    // No ports folder or registry of the modem's: only the device path leads to it.
    Environment environment = RunEnvironment(payloadRoot);
    environment.push_back({"FENNWICK_PORTS_DIR", payloadRoot.Path() + "/no-ports"});
    environment.push_back({"FENNWICK_REGISTRY", payloadRoot.Path() + "/no.reg"});
    const std::string device = fs::canonical(modem.DevicePath(7)).string();
    const ProgramResult run = RunProgram(kCliProgram, {"probe", "--port", device}, environment, "", 60000);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Port:             " + device), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(kVersion), std::string::npos) << run.out;

    const ProgramResult missing =
        RunProgram(kCliProgram, {"update", "--yes", "--port", "/dev/fennwick-no-such-device"}, environment, "", 60000);
    EXPECT_EQ(missing.exitCode, 4) << missing.out << missing.err;
    EXPECT_NE(missing.err.find("/dev/fennwick-no-such-device does not exist"), std::string::npos) << missing.err;
    modem.Stop();
}

// update --port with a device name that stays the same across the modem's mode switches (here
// the ports folder's link, which the modem points at its new pseudo-terminal each time it comes
// back, as a udev link would): the whole update runs on that name, through four re-enumerations.
TEST(CliPort, UpdateOnADeviceNameFollowsTheModemThroughItsModeSwitches) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    // A device name gives no registry to say "gone": the test build's shortened pause after each
    // switch (800 ms real) must outlast the modem's 50 ms until its link goes.
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const std::string device = modem.PortsDir() + "/com7";
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--json", "--port", device},
                                         RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Member(lines.back(), "outcome"), "passed");
    EXPECT_EQ(Member(lines.back(), "port"), device);
    EXPECT_EQ(modem.Events("reenumerate").size(), 4u);
    ExpectModemHoldsCarriedSet(modem);
    EXPECT_FALSE(fs::exists(PayloadFolderFor(payloadRoot)));
    modem.Stop();
}

// On a terminal, update draws one progress bar that it redraws in place ("[####...] N/100" and
// the elapsed time) instead of printing a line per step as it does into a pipe.
TEST(CliTerminal, UpdateOnATerminalDrawsTheProgressBar) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run =
        RunProgramOnTerminal(kCliProgram, {"update", "--yes"}, RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // Redraws start with "erase the line"; the bar holds the counter and the elapsed time.
    const std::string redraw = "\033[K[";
    size_t redraws = 0;
    for (size_t at = run.out.find(redraw); at != std::string::npos; at = run.out.find(redraw, at + 1)) ++redraws;
    EXPECT_GE(redraws, 10u) << run.out;
    // A passed run's bar reaches the whole way; the engine's closing value is not drawn.
    EXPECT_NE(run.out.find("] 100/100  "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("] 98/100  "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Progress: "), std::string::npos) << run.out;
    ExpectModemHoldsCarriedSet(modem);
    modem.Stop();
}

// The ports verb: what discovery finds for a modem that is there, and for none.
TEST(CliPorts, ShowsTheRegisteredPortAndItsLink) {
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run = RunProgram(kCliProgram, {"ports"}, RunEnvironment(payloadRoot), "", 60000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("COM7"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(modem.PortsDir()), std::string::npos) << run.out;
    modem.Stop();

    ScratchFolder empty;
    Environment environment = RunEnvironment(payloadRoot);
    environment.push_back({"FENNWICK_PORTS_DIR", empty.Path() + "/ports"});
    environment.push_back({"FENNWICK_REGISTRY", empty.Path() + "/none.reg"});
    const ProgramResult none = RunProgram(kCliProgram, {"ports"}, environment, "", 60000);
    ASSERT_FALSE(none.timedOut);
    EXPECT_EQ(none.out.find("COM7"), std::string::npos) << none.out;
}

struct InterruptCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* input;  // answers: the start question, then the exit question
    int exitCode;
    const char* trigger;               // the output that is answered with Ctrl-C
    std::vector<std::string> simFaults;  // keeps the engine inside a wait when it is told to stop
    int interrupts = 1;                  // Ctrl-Cs the run takes
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class CliInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(CliInterrupt, CtrlCDuringTheUpdateAsksFirst) {
    const InterruptCase& c = GetParam();
    ScratchFolder payloadRoot;
    SimulatedModem modem;
    std::vector<std::string> sim = kQuickSim;
    sim.insert(sim.end(), c.simFaults.begin(), c.simFaults.end());
    ASSERT_TRUE(modem.Start(sim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    ProgramResult run;
    ASSERT_TRUE(RunProgramWithInterrupt(kCliProgram, c.arguments, RunEnvironment(payloadRoot), c.input,
                                        c.trigger, kRunLimitMs, run));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.interruptsSent, c.interrupts) << run.out;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.out.find("Downloading, are you sure exit ? [y/n]"), std::string::npos) << run.out;
    if (c.exitCode == 0) {
        ExpectModemHoldsCarriedSet(modem);
    } else {
        EXPECT_NE(run.err.find("interrupted during the update"), std::string::npos) << run.err;
        EXPECT_LT(modem.StoredArchiveIds().size(), static_cast<size_t>(kPayloadFileCount));
        EXPECT_FALSE(fs::exists(PayloadFolderFor(payloadRoot)));
    }
    modem.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CliInterrupt,
    ::testing::Values(InterruptCase{"AnsweredNoGoesOn", {"update"}, "y\nn\n", 0, "Status: sending loader.wrapped 2/7", {}},
                      InterruptCase{"AnsweredYesEnds", {"update"}, "y\ny\n", 130, "Status: sending ",
                                    {"--ack-delay-ms", "20000:1"}},
                      // With --yes the first Ctrl-C warns; the second one stops.
                      InterruptCase{"YesOptionEnds", {"update", "--yes"}, "", 130,
                                    "Status: sending ||may leave the modem in download mode",
                                    {"--ack-delay-ms", "20000:1"}, 2}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fennwick::testing
