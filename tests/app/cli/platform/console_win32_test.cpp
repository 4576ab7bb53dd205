// The Windows console through handles of the test's own (run under Wine): a pipe and NUL are no
// console and draw no escape sequences, file patterns, and the closed console window's order (the
// close action first, then the main thread is told). The console itself: console_terminal_win32_test.
#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "app/cli/platform/console.h"
#include "app/cli/platform/console_win32.h"
#include "common/utf8_path.h"

namespace fennwick::cli {
namespace {

namespace fs = std::filesystem;

HANDLE OpenNul() {
    return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(ConsoleWindows, NulAndAPipeAreNoConsoleAndDrawNoEscapeSequences) {
    HANDLE nul = OpenNul();
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    for (HANDLE handle : {nul, writeEnd}) {
        EXPECT_FALSE(HandleIsConsole(handle));
        EXPECT_FALSE(TurnOnTerminalDrawing(handle));
    }
    CloseHandle(nul);
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}

TEST(ConsoleWindows, PatternsGiveTheMatchingFilesSortedWithoutCaseAndNamesWithoutOneStay) {
    const fs::path base = fs::temp_directory_path() / ("fennwick-pattern-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(base);
    // A folder outside the ANSI code page: "€–固件".
    const std::string folder = Utf8FromPath(base) + "\\\xE2\x82\xAC\xE2\x80\x93\xE5\x9B\xBA\xE4\xBB\xB6\\";
    fs::create_directories(PathFromUtf8(folder));
    for (const char* name : {"b.bin", "C.bin", "a.bin", "a.txt"}) std::ofstream(PathFromUtf8(folder + name)) << name;
    fs::create_directory(PathFromUtf8(folder + "d.bin"));
    EXPECT_EQ(ExpandFilePattern(folder + "*.bin"),
              (std::vector<std::string>{folder + "a.bin", folder + "b.bin", folder + "C.bin"}));
    EXPECT_EQ(ExpandFilePattern(folder + "?.txt"), (std::vector<std::string>{folder + "a.txt"}));
    EXPECT_EQ(ExpandFilePattern(folder + "*.none"), (std::vector<std::string>{folder + "*.none"}));
    EXPECT_EQ(ExpandFilePattern(folder + "b.bin"), (std::vector<std::string>{folder + "b.bin"}));
    fs::remove_all(base);
}

TEST(ConsoleWindows, AClosedConsoleRunsTheCloseActionBeforeTheMainThreadIsTold) {
    static std::atomic<int> signal{0};
    InstallTerminationHandler(&signal);
    const int caughtBefore = SignalsCaught();
    int calls = 0;
    int signalSeenByAction = -1;
    bool closedSeenByAction = true;
    SetConsoleCloseAction([&] {
        ++calls;
        signalSeenByAction = signal.load();
        closedSeenByAction = ConsoleWasClosed();
    });
    OnConsoleClosed();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signalSeenByAction, 0);
    EXPECT_FALSE(closedSeenByAction);
    EXPECT_EQ(signal.load(), kHangUpSignal);
    EXPECT_TRUE(ConsoleWasClosed());
    EXPECT_EQ(SignalsCaught(), caughtBefore + 1);
    // The action runs once.
    OnConsoleClosed();
    EXPECT_EQ(calls, 1);
}

TEST(ConsoleWindows, TheDisplayLanguageIsATwoLetterCode) {
    // Whatever the prefix's language: the system's answer reaches the program as "en", "de", ...
    const std::string code = UserInterfaceLanguage();
    ASSERT_EQ(code.size(), 2u) << code;
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(code[0])) && std::islower(static_cast<unsigned char>(code[1]))) << code;
}

}  // namespace
}  // namespace fennwick::cli
