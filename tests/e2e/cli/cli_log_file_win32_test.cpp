// fennwick-cli.exe's default log file (Windows, run under Wine): the folder %LOCALAPPDATA%\fennwick
// is made when missing (as in a fresh profile), also in a profile whose name lies outside the ANSI
// code page, and the log file's path has one separator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/utf8_path.h"
#include "tests/e2e/cli/cli_test_support.h"

namespace fennwick::testing {
namespace {

namespace fs = std::filesystem;

TEST(CliLogFileWindows, TheDefaultLogFolderIsMadeInAFreshProfile) {
    ScratchFolder payloadRoot, localAppData;
    SimulatedModem modem;
    // The engine's first mode switch is refused: a short run that writes the engine's trace.
    std::vector<std::string> simOptions = kQuickSim;
    simOptions.insert(simOptions.end(), {"--error", "AT%MODE=1"});
    ASSERT_TRUE(modem.Start(simOptions, 7)) << modem.LastError();
    modem.ExportEnvironment();
    Environment environment = RunEnvironment(payloadRoot);
    // A profile "Jürgen €–固件" (UTF-8 here; the program is handed it wide).
    const std::string local = fs::path(localAppData.Path()).make_preferred().string() +
                              "\\J\xC3\xBCrgen \xE2\x82\xAC\xE2\x80\x93\xE5\x9B\xBA\xE4\xBB\xB6";
    ASSERT_TRUE(fs::create_directory(PathFromUtf8(local)));
    environment.push_back({"LOCALAPPDATA", local});
    ASSERT_FALSE(fs::exists(PathFromUtf8(local + "\\fennwick")));

    const ProgramResult run = RunProgram(kCliProgram, {"update", "--yes", "--json"}, environment, "", kRunLimitMs);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    EXPECT_EQ(run.out.find("cannot write the log file"), std::string::npos) << run.out;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    const std::string logPath = Member(lines.back(), "log");
    EXPECT_EQ(logPath.rfind(local + "\\fennwick\\fennwick-cli-update-", 0), 0u) << logPath << "\n" << run.out;
    EXPECT_EQ(logPath.find('/'), std::string::npos) << logPath;
    std::ifstream file(PathFromUtf8(logPath), std::ios::binary);
    ASSERT_TRUE(file.good()) << logPath;
    const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("AT%MODE=1"), std::string::npos) << trace;
    modem.Stop();
}

}  // namespace
}  // namespace fennwick::testing
