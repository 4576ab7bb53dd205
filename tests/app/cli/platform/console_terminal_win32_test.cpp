// The Windows console itself (under Wine, run on a pseudo-terminal, which Wine turns into the
// process's console): the console's buffer is told as a console and takes escape sequences when
// asked; the console is put back as it was. Without a terminal, Wine's console answers nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/cli/platform/console.h"
#include "app/cli/platform/console_win32.h"

namespace fennwick::cli {
namespace {

TEST(ConsoleWindows, AConsoleBufferIsAConsoleAndTakesEscapeSequences) {
    // The console Wine made of the terminal the test runs on.
    HANDLE buffer = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(buffer, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(HandleIsConsole(buffer));
    DWORD before = 0;
    ASSERT_TRUE(GetConsoleMode(buffer, &before)) << GetLastError();
    ASSERT_TRUE(SetConsoleMode(buffer, before & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING)));
    EXPECT_TRUE(TurnOnTerminalDrawing(buffer));
    DWORD after = 0;
    ASSERT_TRUE(GetConsoleMode(buffer, &after));
    EXPECT_NE(after & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
    SetConsoleMode(buffer, before);
    CloseHandle(buffer);
}

TEST(ConsoleWindows, TheConsolesOutputCodePageIsPutBackAfterTheRun) {
    ASSERT_TRUE(SetConsoleOutputCP(850)) << GetLastError();
    PrepareConsole();
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    RestoreConsole();
    EXPECT_EQ(GetConsoleOutputCP(), 850u);
}

}  // namespace
}  // namespace fennwick::cli
