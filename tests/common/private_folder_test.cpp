// The default folder is trusted only while it is private: the rule as a table, and (POSIX) real
// folders made to break it.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/private_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fennwick {
namespace {

// The facts are passed in, so a case such as owner 1001 needs no second account. Mode 0755 passes
// and 0770 does not: others may read but not write, and the sticky bit in 01777 does not excuse
// it.
TEST(PrivateFolder, OnlyARealFolderOfTheUserThatNobodyElseWritesIsPrivate) {
    struct Case {
        const char* name;
        FolderFacts facts;
        const char* expected;  // a piece of the message; nullptr for private
    } cases[] = {
        {"private", {true, false, true, 1000, 0700}, nullptr},
        {"readable by others is still private", {true, false, true, 1000, 0755}, nullptr},
        {"missing", {false, false, false, 0, 0}, "does not exist"},
        {"a link", {true, true, false, 1000, 0777}, "symbolic link"},
        {"a file", {true, false, false, 1000, 0600}, "not a folder"},
        {"of another user", {true, false, true, 1001, 0700}, "belongs to user 1001"},
        {"group-writable", {true, false, true, 1000, 0770}, "mode 0770"},
        {"world-writable with the sticky bit", {true, false, true, 1000, 01777}, "mode 1777"},
    };
    for (const Case& c : cases) {
        // The last argument is the user the folder must belong to. The missing case also has owner
        // 0, yet must be reported as missing; the link case has mode 0777, yet must be named a
        // link.
        const std::string problem = PrivateFolderProblem("/run/user/1000/fennwick", c.facts, 1000);
        if (!c.expected) {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.expected), std::string::npos) << c.name << ": " << problem;
            EXPECT_NE(problem.find("/run/user/1000/fennwick"), std::string::npos) << c.name << ": " << problem;
        }
    }
}

#if !defined(_WIN32)
class PrivateFolderOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "fennwick-private-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in pattern, so root_ may be taken only
        // after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code code;
        std::filesystem::remove_all(root_, code);
    }
    std::filesystem::path root_;
};

TEST_F(PrivateFolderOnDisk, MadeWithMode0700AndAcceptedAgain) {
    // Neither state nor fennwick exists yet, so the first call has to make the parent too; the
    // second meets the finished folder and must accept it.
    const std::string folder = (root_ / "state" / "fennwick").string();
    std::string error;
    ASSERT_TRUE(EnsurePrivateFolder(folder, error)) << error;
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(EnsurePrivateFolder(folder, error)) << error;
    EXPECT_TRUE(IsPrivateFolder(folder, error)) << error;
}

TEST_F(PrivateFolderOnDisk, ALinkOrAFolderOthersMayWriteIsRefused) {
    const std::string open = (root_ / "open").string();
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // The umask cuts the mode given to mkdir, so 0777 is set by chmod afterwards.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    std::string error;
    EXPECT_FALSE(EnsurePrivateFolder(open, error));
    EXPECT_NE(error.find("others may write"), std::string::npos) << error;

    const std::string link = (root_ / "link").string();
    const std::string target = (root_ / "target").string();
    // The target itself is private, which leaves the link as the only ground for refusal.
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(EnsurePrivateFolder(link, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(IsPrivateFolder(link, error));

    // error held the link message from EnsurePrivateFolder, so the empty text shows it was
    // cleared: a missing folder is not private, but no problem is reported.
    EXPECT_FALSE(IsPrivateFolder((root_ / "missing").string(), error));
    EXPECT_EQ(error, "");
}
#endif

}  // namespace
}  // namespace fennwick
