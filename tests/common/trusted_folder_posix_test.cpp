// Folder chains opened without links from "/": what is made, what is refused (links, files, folders
// that others may write into, folders of another user) and what the clean-up takes away again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/trusted_folder.h"
#include "tests/support/file_contents.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;

// A uid that no account uses, for folders "of another user" (only root can give them away).
uid_t UnusedUid() {
    // Starts at 61000 plus the pid's last three digits (pid 4242 gives 61242), so runs side by
    // side tend to start apart, then counts up to the first uid without a passwd entry.
    for (uid_t uid = 61000 + uid_t(getpid() % 1000);; ++uid)
        if (!getpwuid(uid)) return uid;
}

// Each test works below a fresh folder of its own. mkdtemp makes it with mode 0700, so a refusal
// in a test comes from what the test itself set up below it.
class TrustedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X in place, so it needs a mutable string.
        std::string pattern = (fs::temp_directory_path() / "fennwick-trusted-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
    }
    void TearDown() override {
        // With an error code given, a clean-up that fails does not throw out of TearDown.
        std::error_code code;
        fs::remove_all(base_, code);
    }
    fs::path base_;
};

TEST_F(TrustedFolder, MissingLevelsAreMadePrivateAndRemovedAgainInnermostFirst) {
    TrustedFolderChain chain;
    std::string error;
    const fs::path inner = base_ / "a" / "b" / "c";
    // The first option lets missing levels be made, the second is the name an error gives as what
    // chose the path.
    ASSERT_TRUE(chain.Open(inner.string(), {true, "FENNWICK_X"}, error)) << error;
    EXPECT_EQ(chain.Path(), inner.string());
    ASSERT_GE(chain.Descriptor(), 0);
    // Outermost first, and without base_, which was there before the chain.
    EXPECT_EQ(chain.MadeLevels(), (std::vector<std::string>{(base_ / "a").string(), (base_ / "a" / "b").string(),
                                                              inner.string()}));
    struct stat info {};
    ASSERT_EQ(stat(inner.c_str(), &info), 0);
    // 077 covers the rights of group and others: none may be left, whatever the owner's bits are.
    EXPECT_EQ(info.st_mode & 077, 0u);

    // "d" becomes a fourth made level and the new innermost one. It has to go before "c", since a
    // folder can only be removed once it is empty.
    ASSERT_TRUE(chain.Descend("d", {true, "FENNWICK_X"}, error)) << error;
    EXPECT_TRUE(fs::is_directory(inner / "d"));
    std::ofstream(base_ / "a" / "kept") << "not ours";  // "a" now holds more than the chain made
    chain.RemoveMadeLevels();
    EXPECT_FALSE(fs::exists(base_ / "a" / "b"));
    EXPECT_TRUE(fs::exists(base_ / "a" / "kept"));
    EXPECT_TRUE(chain.IsOpen());  // "a" could not go: it stays held
    EXPECT_EQ(chain.Path(), (base_ / "a").string());
    chain.RemoveMadeLevels();  // again: nothing more to do
    // base_ holds the chain's levels but was not made by it, so repeated removal must stop short
    // of it.
    EXPECT_TRUE(fs::is_directory(base_));
}

TEST_F(TrustedFolder, RelativeAndUntidyPathsAreMadeAbsolute) {
    const fs::path here = fs::current_path();
    // The working folder belongs to the whole process. It is put back before the first assertion,
    // which could leave the test early, and before TearDown removes base_.
    fs::current_path(base_);
    TrustedFolderChain chain;
    std::string error;
    // Level by level: "x", an empty name that is dropped, "y", "." that stays, ".." that goes back
    // to "x", then "y" again, which leaves x/y.
    const bool opened = chain.Open("x//y/./../y/", {true, ""}, error);
    fs::current_path(here);
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(chain.Path(), (base_ / "x" / "y").string());
}

TEST_F(TrustedFolder, ALinkOrAFileOnTheWayIsRefusedAndNothingIsLeftBehind) {
    const fs::path target = base_ / "target";
    fs::create_directory(target);
    // Mode 0700 whatever the umask, so that the link is the only thing left to refuse.
    fs::permissions(target, fs::perms::owner_all);
    std::ofstream(target / "precious") << "keep me";
    fs::create_directory(base_ / "home");
    fs::permissions(base_ / "home", fs::perms::owner_all);
    fs::create_directory_symlink(target, base_ / "home" / "linked");
    std::ofstream(base_ / "home" / "file") << "x";

    // `refused` is the level the error must name, which can lie above the end of `path`: in the
    // first case two levels above. The second case has the link as the innermost level itself.
    struct Case {
        fs::path path;
        fs::path refused;
        const char* why;
    } cases[] = {
        {base_ / "home" / "linked" / "more" / "Icera", base_ / "home" / "linked", "symbolic link"},
        {base_ / "home" / "linked", base_ / "home" / "linked", "symbolic link"},
        {base_ / "home" / "file" / "Icera", base_ / "home" / "file", "not a folder"},
    };
    for (const Case& c : cases) {
        TrustedFolderChain chain;
        std::string error;
        EXPECT_FALSE(chain.Open(c.path.string(), {true, "XDG_RUNTIME_DIR"}, error)) << c.path;
        // A failed Open leaves the chain holding nothing, not the levels it had passed.
        EXPECT_FALSE(chain.IsOpen());
        EXPECT_EQ(chain.Descriptor(), -1);
        EXPECT_NE(error.find("refusing " + c.refused.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_NE(error.find("XDG_RUNTIME_DIR"), std::string::npos) << error;
    }
    EXPECT_EQ(testing::FileContents(target / "precious"), "keep me");
    EXPECT_FALSE(fs::exists(target / "more"));  // nothing was made through the link

    // Levels made before a failure are taken away again.
    TrustedFolderChain chain;
    std::string error;
    // 300 letters are more than the 255 bytes file systems commonly allow for one name, so "new"
    // can be made but the level below it cannot.
    EXPECT_FALSE(chain.Open((base_ / "home" / "new" / std::string(300, 'n')).string(), {true, ""}, error));
    EXPECT_NE(error.find(std::string(300, 'n')), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(base_ / "home" / "new"));
}

TEST_F(TrustedFolder, AFolderOthersMayWriteIntoIsRefused) {
    const fs::path open = base_ / "open";
    fs::create_directory(open);
    // Set by chmod because the mode of a newly created folder is cut by the umask, while chmod's
    // is not.
    chmod(open.c_str(), 0777);
    TrustedFolderChain chain;
    std::string error;
    EXPECT_FALSE(chain.Open(open.string(), {false, "HOME"}, error));
    EXPECT_NE(error.find("mode 0777"), std::string::npos) << error;
    EXPECT_FALSE(chain.Open((open / "inner").string(), {true, "HOME"}, error));  // a passage of mine: refused too
    EXPECT_NE(error.find("refusing " + open.string()), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(open / "inner"));
    // /tmp (root's, sticky) is a passage, never the innermost level.
    if (geteuid() == 0) {
        // For root the owner of /tmp is the user itself, so the refusal has to come from the mode:
        // 1777 is the sticky bit (1000) plus write access for everyone (0777).
        EXPECT_FALSE(chain.Open("/tmp", {false, ""}, error));
        EXPECT_NE(error.find("mode 1777"), std::string::npos) << error;
    }
}

TEST_F(TrustedFolder, AFolderOfAnotherUserIsRefusedAndNothingIsMadeInIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const uid_t other = UnusedUid();
    const fs::path home = base_ / "home-of-other";
    fs::create_directory(home);
    ASSERT_EQ(chown(home.c_str(), other, other), 0);
    TrustedFolderChain chain;
    std::string error;
    // Two levels are missing below the other user's folder. The error has to name that folder as
    // refused and the full path as the goal.
    EXPECT_FALSE(chain.Open((home / ".cache" / "fennwick").string(), {true, "HOME"}, error));
    EXPECT_NE(error.find("refusing " + home.string() + " (on the way to " + (home / ".cache" / "fennwick").string() +
                         ", chosen by HOME): it belongs to user " + std::to_string(other)),
              std::string::npos)
        << error;
    // Root could have written here, so an empty folder shows that the owner was checked before
    // ".cache" was made.
    EXPECT_TRUE(fs::is_empty(home));
    // A folder of root's with the other user's folder below it: the same.
    EXPECT_FALSE(chain.Open(home.string(), {false, "XDG_RUNTIME_DIR"}, error));
    EXPECT_NE(error.find("belongs to user"), std::string::npos) << error;
}

TEST_F(TrustedFolder, AFreshFileReplacesALinkWithoutTouchingItsTarget) {
    const fs::path precious = base_ / "precious";
    std::ofstream(precious) << "root's own";
    TrustedFolderChain chain;
    std::string error;
    ASSERT_TRUE(chain.Open((base_ / "payload").string(), {true, ""}, error)) << error;
    // The link stands where the new file belongs. Opening that name for writing in the usual way
    // would follow it and overwrite "precious".
    fs::create_symlink(precious, base_ / "payload" / "productConfig.bin");
    const int fd = CreateFreshFileAt(chain.Descriptor(), "productConfig.bin", 0600, error);
    ASSERT_GE(fd, 0) << error;
    // Exactly the 8 bytes of "firmware", without the terminating null.
    ASSERT_EQ(write(fd, "firmware", 8), 8);
    close(fd);
    EXPECT_EQ(testing::FileContents(precious), "root's own");
    EXPECT_FALSE(fs::is_symlink(base_ / "payload" / "productConfig.bin"));
    EXPECT_EQ(testing::FileContents(base_ / "payload" / "productConfig.bin"), "firmware");

    fs::create_directory(base_ / "payload" / "modem.wrapped");
    // Only a file or link is replaced: a folder of that name stays, and the call gives -1 with an
    // error that says so.
    EXPECT_EQ(CreateFreshFileAt(chain.Descriptor(), "modem.wrapped", 0600, error), -1);
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(base_ / "payload" / "modem.wrapped"));

    EXPECT_TRUE(RemoveFileAt(chain.Descriptor(), "productConfig.bin"));
    // The first removal took the file, so the second finds nothing and says false.
    EXPECT_FALSE(RemoveFileAt(chain.Descriptor(), "productConfig.bin"));
    // "precious" does exist one level up, so false here means that a name leading out of the
    // folder is not followed.
    EXPECT_FALSE(RemoveFileAt(chain.Descriptor(), "../precious"));
    EXPECT_TRUE(fs::exists(precious));
}

}  // namespace
}  // namespace fennwick
