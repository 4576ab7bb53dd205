// fennwick-cli.exe with paths outside the ANSI code page (Windows, run under Wine): a firmware
// folder and inspect's files below a folder named with "ü", "€", "–" and CJK characters, and the
// patterns inspect expands itself (the Windows shell passes "*" as it stands).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/utf8_path.h"
#include "tests/e2e/cli/cli_test_support.h"
#include "tests/support/windows_command_line.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

// "Jürgen €–固件": a user folder's umlaut, then characters that no single ANSI code page holds
// together with it.
const std::string kOutsideName = "J\xC3\xBCrgen \xE2\x82\xAC\xE2\x80\x93\xE5\x9B\xBA\xE4\xBB\xB6";

fs::path SmallSetFile(const std::string& name) {
    return PathFromUtf8(DriveZPath(FENNWICK_SMALL_SET_DIR) + "\\" + name);
}

// A folder of that name below scratch (UTF-8 path), holding the small set.
std::string CopyOfSmallSet(const ScratchFolder& scratch) {
    const std::string folder = scratch.Path() + "\\" + kOutsideName;
    fs::create_directory(PathFromUtf8(folder));
    for (const PayloadFile& row : PayloadFileTable)
        fs::copy_file(SmallSetFile(row.fileName), PathFromUtf8(folder + "\\" + row.fileName));
    return folder;
}

std::vector<std::string> InspectedPaths(const std::string& out) {
    std::vector<std::string> paths;
    for (const SimTranscriptEntry& line : JsonLines(out))
        if (Member(line, "type") == "file") paths.push_back(Member(line, "path"));
    return paths;
}

TEST(CliPathsWindows, InspectReadsAFileBelowAFolderNamedOutsideTheAnsiCodePage) {
    ScratchFolder scratch;
    const std::string file = CopyOfSmallSet(scratch) + "\\modem.wrapped";
    const ProgramResult run = RunProgram(kCliProgram, {"inspect", "--json", file}, {}, "", 60000);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(InspectedPaths(run.out), std::vector<std::string>{file}) << run.out << run.err;
    EXPECT_NE(run.out.find("\"valid\":true"), std::string::npos) << run.out;
}

TEST(CliPathsWindows, InspectExpandsAPatternToTheMatchingFilesSortedWithoutCase) {
    ScratchFolder scratch;
    const std::string folder = CopyOfSmallSet(scratch) + "\\";
    // Matching names in an order that neither the folder nor a byte-wise sort gives; a folder
    // that matches is left out.
    fs::copy_file(SmallSetFile("loader.wrapped"), PathFromUtf8(folder + "Zeta.wrapped"));
    fs::copy_file(SmallSetFile("loader.wrapped"), PathFromUtf8(folder + "alpha.wrapped"));
    fs::create_directory(PathFromUtf8(folder + "inner.wrapped"));
    const ProgramResult run = RunProgram(kCliProgram, {"inspect", "--json", folder + "*.wrapped"}, {}, "", 60000);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> expected = {
        folder + "alpha.wrapped",        folder + "factory_tests.wrapped", folder + "loader.wrapped",
        folder + "mass_storage.wrapped", folder + "modem.wrapped",         folder + "nocd.iso.wrapped",
        folder + "secondary_boot.wrapped", folder + "Zeta.wrapped"};
    EXPECT_EQ(InspectedPaths(run.out), expected) << run.out << run.err;

    // A pattern that matches nothing is named as it was given.
    const ProgramResult none = RunProgram(kCliProgram, {"inspect", folder + "*.none"}, {}, "", 60000);
    EXPECT_NE(none.exitCode, 0) << none.out << none.err;
    EXPECT_NE((none.out + none.err).find(folder + "*.none"), std::string::npos) << none.out << none.err;
}

TEST(CliPathsWindows, AnUpdateSendsTheSetOfAFirmwareFolderNamedOutsideTheAnsiCodePage) {
    ScratchFolder scratch, payloadRoot;
    const std::string folder = CopyOfSmallSet(scratch);
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start(kQuickSim, 7)) << modem.LastError();
    modem.ExportEnvironment();
    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--firmware", folder},
                                         RunEnvironment(payloadRoot), "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    ExpectModemHoldsCarriedSet(modem);
    // The user's folder is left as it was.
    for (const PayloadFile& row : PayloadFileTable)
        EXPECT_TRUE(fs::exists(PathFromUtf8(folder + "\\" + row.fileName))) << row.fileName;
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing
