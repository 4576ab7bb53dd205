// Payload extraction on POSIX: the folder levels below FENNWICK_PAYLOAD_ROOT, a full disk and paths
// that do not fit the 260-character path buffer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/payload.h"
#include "tests/host/payload_sandbox.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool HoldsCarriedBytes(const PayloadFile& row) {
    std::span<const uint8_t> carried = PayloadResource(row.resourceId);
    return ReadFile(PayloadFolder() + "/" + row.fileName) == std::vector<uint8_t>(carried.begin(), carried.end());
}

class PayloadPosix : public testing::Test {
protected:
    void SetUp() override {
        SetPayloadReporter([this](const char* text) { messages_.push_back(text); });
    }
    void TearDown() override { SetPayloadReporter(nullptr); }

    test::PayloadSandbox sandbox_;
    std::vector<std::string> messages_;
};

TEST_F(PayloadPosix, LevelsLieBelowThePayloadRootAndMissingOnesAreMade) {
    EXPECT_EQ(PayloadFolder(), sandbox_.Root() + "/Program Files/Windows Service/Icera");
    // Nothing there yet, not even the root.
    ASSERT_TRUE(PreparePayloadFolder());
    EXPECT_TRUE(fs::is_directory(PayloadFolder()));
    // Only the middle level missing.
    fs::remove_all(sandbox_.Root() + "/Program Files/Windows Service");
    ASSERT_TRUE(fs::is_directory(sandbox_.Root() + "/Program Files"));
    ASSERT_TRUE(PreparePayloadFolder());
    EXPECT_TRUE(fs::is_directory(PayloadFolder()));
    // A file in place of a parent level: the level counts as present and the next cannot be made.
    fs::remove_all(sandbox_.Root() + "/Program Files/Windows Service");
    std::ofstream(sandbox_.Root() + "/Program Files/Windows Service") << "x";
    EXPECT_FALSE(PreparePayloadFolder());
}

TEST_F(PayloadPosix, FullDiskLeavesNoPartialFile) {
    ASSERT_TRUE(PreparePayloadFolder());
    // The file size limit stands in for a full disk: writes beyond it fail (EFBIG) once the
    // signal that would end the process is ignored. Only the largest small-set file crosses it.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ExtractPayload();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "read nocd.iso.wrapped fail!");
    EXPECT_FALSE(fs::exists(PayloadFolder() + "/nocd.iso.wrapped"));
    EXPECT_TRUE(ExtractPayloadFile(PayloadFileTable[0]));  // with room again it is written whole
    for (const PayloadFile& row : PayloadFileTable) EXPECT_TRUE(HoldsCarriedBytes(row)) << row.fileName;
}

TEST_F(PayloadPosix, PathsLongerThanTheBufferAreSkipped) {
    // A root so deep that every payload path passes 259 characters.
    const std::string deep = sandbox_.Root() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    setenv("FENNWICK_PAYLOAD_ROOT", deep.c_str(), 1);
    ASSERT_TRUE(PreparePayloadFolder());
    ExtractPayload();
    ASSERT_EQ(messages_.size(), size_t(kPayloadFileCount));
    EXPECT_EQ(messages_[4], "read modem.wrapped fail!");
    EXPECT_TRUE(fs::is_empty(PayloadFolder()));
    EXPECT_TRUE(RemovePayloadFolder());
    EXPECT_FALSE(fs::exists(PayloadFolder()));
    setenv("FENNWICK_PAYLOAD_ROOT", sandbox_.Root().c_str(), 1);
}

TEST_F(PayloadPosix, RemovalLeavesEntriesWhosePathWouldNotFit) {
    ASSERT_TRUE(PreparePayloadFolder());
    ExtractPayload();
    const std::string longName = std::string(250, 'n');  // folder + "/" + name passes 259 characters
    ASSERT_GT(PayloadFolder().size() + 1 + longName.size(), 259u);
    std::ofstream(PayloadFolder() + "/" + longName) << "x";
    EXPECT_TRUE(RemovePayloadFolder());
    for (const PayloadFile& row : PayloadFileTable) EXPECT_FALSE(fs::exists(PayloadFolder() + "/" + row.fileName));
    EXPECT_TRUE(fs::exists(PayloadFolder() + "/" + longName));
}

}  // namespace
}  // namespace fennwick
