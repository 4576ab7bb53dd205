// Payload extraction with the small firmware set linked in (natively through .incbin, on Windows as
// resources of type "SOFTWARE").
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/payload.h"
#include "tests/host/payload_sandbox.h"
#include "tools/firmware_set.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Carried(int id) {
    std::span<const uint8_t> bytes = PayloadResource(id);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string Join(const std::string& folder, const char* name) {
    return folder + test::PayloadSandbox::Separator() + name;
}

TEST(PayloadTable, RowsInWritingOrder) {
    struct Row {
        int id;
        const char* name;
        uint32_t size;
    };
    const Row rows[kPayloadFileCount] = {
        {166, "nocd.iso.wrapped", 25811040}, {167, "loader.wrapped", 459149},   {225, "secondary_boot.wrapped", 158024},
        {221, "factory_tests.wrapped", 629628}, {171, "modem.wrapped", 5635180}, {226, "mass_storage.wrapped", 377267},
        {224, "productConfig.bin", 1453}};
    const std::string separator(1, test::PayloadSandbox::Separator());
    for (int i = 0; i < kPayloadFileCount; ++i) {
        const PayloadFile& row = PayloadFileTable[i];
        EXPECT_EQ(row.resourceId, rows[i].id);
        EXPECT_STREQ(row.fileName, rows[i].name);
        EXPECT_EQ(std::string(row.pathFormat), "%s" + separator + rows[i].name);
        EXPECT_EQ(std::string(row.failMessage), std::string("read ") + rows[i].name + " fail!");
        EXPECT_EQ(row.editionSize, rows[i].size);
        // make-firmware writes the same names under the same ids, the full set at these sizes.
        EXPECT_EQ(FirmwareSetTable[i].resourceId, rows[i].id);
        EXPECT_STREQ(FirmwareSetTable[i].fileName, rows[i].name);
        EXPECT_EQ(FirmwareSetTable[i].fullSize, rows[i].size);
    }
}

TEST(PayloadResources, CarryTheSmallSetByteForByte) {
    for (const FirmwareSetEntry& entry : FirmwareSetTable) {
        const std::vector<uint8_t> carried = Carried(entry.resourceId);
        EXPECT_EQ(carried.size(), entry.smallSize) << entry.fileName;
        EXPECT_TRUE(carried == BuildArchive(entry, true)) << entry.fileName;
        EXPECT_EQ(CheckArchive(carried), "") << entry.fileName;
    }
    EXPECT_TRUE(PayloadResource(999).empty());
}

class PayloadExtraction : public testing::Test {
protected:
    void SetUp() override {
        SetPayloadReporter([this](const char* text) { messages_.push_back(text); });
    }
    void TearDown() override { SetPayloadReporter(nullptr); }

    void ExpectAllWrittenExcept(const char* skipped) {
        for (const PayloadFile& row : PayloadFileTable) {
            const std::string path = Join(PayloadFolder(), row.fileName);
            if (skipped && std::strcmp(row.fileName, skipped) == 0) continue;
            EXPECT_TRUE(ReadFile(path) == Carried(row.resourceId)) << path;
        }
    }

    test::PayloadSandbox sandbox_;
    std::vector<std::string> messages_;
};

TEST_F(PayloadExtraction, WritesEveryFileAndOverwritesOldOnes) {
    ASSERT_TRUE(PreparePayloadFolder());
    EXPECT_TRUE(fs::is_directory(PayloadFolder()));
    // Stale files from an earlier run, one longer than the new content: replaced, not appended to.
    std::ofstream(Join(PayloadFolder(), "modem.wrapped"), std::ios::binary) << std::string(100000, 'x');
    std::ofstream(Join(PayloadFolder(), "productConfig.bin"), std::ios::binary) << "old";
    ASSERT_TRUE(PreparePayloadFolder());  // all levels there: nothing to create, still true
    ExtractPayload();
    EXPECT_TRUE(messages_.empty());
    ExpectAllWrittenExcept(nullptr);
    for (const PayloadFile& row : PayloadFileTable) EXPECT_TRUE(ExtractPayloadFile(row)) << row.fileName;
    ExpectAllWrittenExcept(nullptr);
}

TEST_F(PayloadExtraction, UnwritableFileGivesItsMessageAndTheOthersAreWritten) {
    // A folder where modem.wrapped should be: the file cannot be opened for writing. (A read-only
    // file would not do: the tests may run as root, whom permissions do not stop.)
    ASSERT_TRUE(PreparePayloadFolder());
    fs::create_directory(Join(PayloadFolder(), "modem.wrapped"));
    ExtractPayload();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "read modem.wrapped fail!");
    ExpectAllWrittenExcept("modem.wrapped");
    EXPECT_TRUE(fs::is_directory(Join(PayloadFolder(), "modem.wrapped")));
}

TEST_F(PayloadExtraction, FileInPlaceOfThePayloadFolder) {
    ASSERT_TRUE(PreparePayloadFolder());
    fs::remove(PayloadFolder());
    std::ofstream(PayloadFolder()) << "not a folder";
#if defined(_WIN32)
    EXPECT_TRUE(PreparePayloadFolder());  // it exists, as far as PathExists can tell
#else
    EXPECT_FALSE(PreparePayloadFolder());  // every level is opened as a folder: a file is refused
    EXPECT_NE(PayloadFolderProblem().find("refusing " + PayloadFolder() + " "), std::string::npos)
        << PayloadFolderProblem();
    EXPECT_NE(PayloadFolderProblem().find("not a folder"), std::string::npos) << PayloadFolderProblem();
#endif
    ExtractPayload();
    EXPECT_EQ(messages_, (std::vector<std::string>{
                             "read nocd.iso.wrapped fail!", "read loader.wrapped fail!",
                             "read secondary_boot.wrapped fail!", "read factory_tests.wrapped fail!",
                             "read modem.wrapped fail!", "read mass_storage.wrapped fail!",
                             "read productConfig.bin fail!"}));
    fs::remove(PayloadFolder());
}

TEST_F(PayloadExtraction, RemovalLeavesSubfoldersAndParents) {
    // The parents are there before the run (made here one level at a time): they stay.
    const fs::path service = fs::path(PayloadFolder()).parent_path();
    for (const fs::path& level : {service.parent_path().parent_path(), service.parent_path(), service})
        ASSERT_TRUE(EnsureDirectory(level.string().c_str())) << level;
    ASSERT_TRUE(PreparePayloadFolder());
    ExtractPayload();
    fs::create_directory(Join(PayloadFolder(), "extra"));
    std::ofstream(Join(Join(PayloadFolder(), "extra").c_str(), "inner.txt")) << "kept";
    EXPECT_TRUE(RemovePayloadFolder());
    for (const PayloadFile& row : PayloadFileTable) EXPECT_FALSE(fs::exists(Join(PayloadFolder(), row.fileName)));
    EXPECT_TRUE(fs::exists(Join(Join(PayloadFolder(), "extra").c_str(), "inner.txt")));
    EXPECT_TRUE(fs::is_directory(PayloadFolder()));

    fs::remove_all(Join(PayloadFolder(), "extra"));
    ExtractPayload();
    EXPECT_TRUE(RemovePayloadFolder());
    EXPECT_FALSE(fs::exists(PayloadFolder()));
    EXPECT_TRUE(fs::is_directory(service));  // parents that were there are never removed
    EXPECT_TRUE(RemovePayloadFolder());  // a missing folder: nothing to do, still true
    EXPECT_FALSE(fs::exists(PayloadFolder()));
}

TEST_F(PayloadExtraction, PathExistsRules) {
    ASSERT_TRUE(PreparePayloadFolder());
    const std::string folder = PayloadFolder();
    const char sep = test::PayloadSandbox::Separator();
    // A drive root with its separator is taken as present without a look-up.
    EXPECT_TRUE(PathExists(std::string{'Q', ':', sep}.c_str()));
    EXPECT_TRUE(PathExists(folder.c_str()));
    EXPECT_TRUE(PathExists((folder + sep).c_str()));  // tested without the trailing separator
    EXPECT_FALSE(PathExists((folder + sep + "missing" + sep).c_str()));
    EXPECT_FALSE(PathExists((folder + sep + "missing").c_str()));
    std::ofstream(Join(folder, "file.bin")) << "x";
    EXPECT_TRUE(PathExists(Join(folder, "file.bin").c_str()));  // files count as well as folders
    EXPECT_FALSE(PathExists(""));
    EXPECT_FALSE(PathExists(nullptr));

    EXPECT_TRUE(EnsureDirectory(folder.c_str()));
    const std::string fresh = Join(folder, "fresh");
    EXPECT_TRUE(EnsureDirectory(fresh.c_str()));
    EXPECT_TRUE(fs::is_directory(fresh));
    // One level at a time: a folder whose parent is missing is not made.
    EXPECT_FALSE(EnsureDirectory(Join(Join(folder, "a").c_str(), "b").c_str()));
    fs::remove(fresh);
    fs::remove(Join(folder, "file.bin"));
}

}  // namespace
}  // namespace fennwick
