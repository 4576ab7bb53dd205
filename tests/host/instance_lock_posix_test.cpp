// Where the POSIX update lock lives: the runtime folder when it is private, else a private folder
// of the user's own in /tmp; the holder's process id is in the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/instance_lock.h"
#include "tests/host/private_runtime_folder.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;

// XDG_RUNTIME_DIR names a fresh private folder of the test's own (restored afterwards).
class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.empty()) << "cannot make the runtime folder"; }
    const PrivateRuntimeFolder runtime_;
    const fs::path folder_{runtime_.Path()};
};

TEST_F(RuntimeFolder, PrivateRuntimeFolderHoldsTheLockFileWithTheHoldersId) {
    const InstanceLock lock;
    ASSERT_EQ(lock.state(), InstanceLock::State::kHeld) << lock.problem();
    EXPECT_EQ(lock.where(), (folder_ / "fennwick-update.lock").string());
    std::ifstream file(lock.where());
    long pid = 0;
    file >> pid;
    EXPECT_EQ(pid, static_cast<long>(getpid()));
    const InstanceLock second;
    EXPECT_EQ(second.state(), InstanceLock::State::kTakenByOther);
    EXPECT_EQ(second.holderPid(), static_cast<long>(getpid()));
}

struct UnsafeCase {
    const char* name;
    void (*spoil)(const fs::path& folder);
};

TEST_F(RuntimeFolder, UnsafeRuntimeFolderIsNotUsed) {
    const UnsafeCase cases[] = {
        {"writable by others", [](const fs::path& folder) { chmod(folder.c_str(), 0777); }},
        {"a link", [](const fs::path& folder) {
             fs::create_directory(folder / "real");
             fs::create_directory_symlink(folder / "real", folder / "link");
             setenv("XDG_RUNTIME_DIR", (folder / "link").c_str(), 1);
         }},
        {"a file", [](const fs::path& folder) {
             std::ofstream(folder / "plain") << "x";
             setenv("XDG_RUNTIME_DIR", (folder / "plain").c_str(), 1);
         }},
    };
    for (const UnsafeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil(folder_);
        const InstanceLock lock;
        // Another program of the user's may hold the lock in the fallback folder meanwhile.
        if (lock.state() != InstanceLock::State::kUnusable) {
            EXPECT_EQ(fs::path(lock.where()).parent_path(), fs::path("/tmp/fennwick-" + std::to_string(geteuid())));
            struct stat info {};
            ASSERT_EQ(lstat(fs::path(lock.where()).parent_path().c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0077, 0u);
            EXPECT_EQ(info.st_uid, geteuid());
        } else {
            // Only when /tmp/fennwick-<uid> itself is unsafe (then the lock names it).
            EXPECT_EQ(lock.state(), InstanceLock::State::kUnusable);
            EXPECT_NE(lock.problem().find("/tmp/fennwick-"), std::string::npos) << lock.problem();
        }
        chmod(folder_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
}

}  // namespace
}  // namespace fennwick
