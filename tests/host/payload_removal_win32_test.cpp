// The payload's removal on Windows against a virus scanner that holds the freshly written files
// for a moment: deleting fails with a sharing violation, removing the folder with "not empty".
// Wine never answers so; the answers come from a fake behind the removal's table of calls, which
// passes on to the real calls once the hold is over. The pauses are counted, never slept.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <string>

#include "host/payload.h"
#include "host/payload_platform.h"
#include "host/payload_removal_win32.h"
#include "tests/host/payload_sandbox.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;
namespace platform = payload_platform;

struct Scanner {
    int holdsPerFile = 0;      // how often each file's delete is refused
    int folderHolds = 0;       // how often the folder's removal is refused
    std::map<std::string, int> refused;
    int pauses = 0;
    DWORD pausedMs = 0;
};
Scanner* scanner = nullptr;

BOOL WINAPI HeldDelete(LPCSTR path) {
    int& refused = scanner->refused[path];
    if (refused < scanner->holdsPerFile) {
        ++refused;
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return ::DeleteFileA(path);
}

BOOL WINAPI HeldFolder(LPCSTR path) {
    if (scanner->folderHolds > 0) {
        --scanner->folderHolds;
        SetLastError(ERROR_DIR_NOT_EMPTY);
        return FALSE;
    }
    return ::RemoveDirectoryA(path);
}

VOID WINAPI CountedPause(DWORD ms) {
    ++scanner->pauses;
    scanner->pausedMs += ms;
}

class PayloadRemovalHeld : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = platform::Removal();
        scanner = &scanner_;
        platform::Removal() = {HeldDelete, HeldFolder, CountedPause};
        SetPayloadReporter([](const char*) {});
        ASSERT_TRUE(PreparePayloadFolder());
        ExtractPayload();
    }
    void TearDown() override {
        platform::Removal() = saved_;
        scanner = nullptr;
        SetPayloadReporter(nullptr);
    }

    static int FilesLeft() {
        int left = 0;
        for (const PayloadFile& row : PayloadFileTable)
            left += fs::exists(PayloadFolder() + "\\" + row.fileName) ? 1 : 0;
        return left;
    }

    test::PayloadSandbox sandbox_;
    platform::RemovalCalls saved_;
    Scanner scanner_;
};

TEST_F(PayloadRemovalHeld, AMomentsHoldIsWaitedOut) {
    scanner_.holdsPerFile = 1;
    scanner_.folderHolds = 2;
    ASSERT_EQ(FilesLeft(), 7);
    EXPECT_TRUE(RemovePayloadFolder());
    EXPECT_EQ(FilesLeft(), 0);
    EXPECT_FALSE(fs::exists(PayloadFolder()));
    EXPECT_EQ(scanner_.pauses, 7 + 2);
}

TEST_F(PayloadRemovalHeld, AHoldForGoodIsGivenUpAfterAboutASecond) {
    scanner_.holdsPerFile = 1000;
    EXPECT_TRUE(RemovePayloadFolder());
    // The second is the whole removal's, not each file's.
    EXPECT_EQ(scanner_.pauses, platform::kRemovalPauses);
    EXPECT_GE(scanner_.pausedMs, 900u);
    EXPECT_LE(scanner_.pausedMs, 1500u);
    EXPECT_EQ(FilesLeft(), 7);
    EXPECT_TRUE(fs::is_directory(PayloadFolder()));
    platform::Removal() = saved_;
    EXPECT_TRUE(RemovePayloadFolder());
    EXPECT_FALSE(fs::exists(PayloadFolder()));
}

TEST_F(PayloadRemovalHeld, AFileThatCouldNotBeWrittenIsDeletedOnceTheHoldIsOver) {
    scanner_.holdsPerFile = 3;
    const std::string path = PayloadFolder() + "\\" + PayloadFileTable[0].fileName;
    EXPECT_TRUE(platform::DeletePayloadFile(path.c_str(), PayloadFileTable[0].fileName));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(scanner_.pauses, 3);
}

}  // namespace
}  // namespace fennwick
