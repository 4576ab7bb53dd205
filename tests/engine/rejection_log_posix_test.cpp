// The block-rejection log against names planted in the working folder: a link, a second name of
// another file, a FIFO, a file of another user. Each is refused untouched, with a line on the
// error stream, and the download goes on without the log.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/channel_context.h"
#include "engine/rejection_log.h"
#include "tests/engine/transfer_test_support.h"
#include "tests/support/engine_channels.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLogSink;
using testing::FileText;
using testing::ScopedCurrentDirectory;
using testing::ScratchFolder;

constexpr const char kVictimText[] = "a file of the running user's, not to be touched\n";

// A uid that no account uses (0 when none was found).
uid_t UnusedUid() {
    for (uid_t uid = 61000; uid < 62000; ++uid)
        if (getpwuid(uid) == nullptr) return uid;
    return 0;
}

// Runs `plant` in a child process with the rights of `uid`; true when it returned true.
bool AsUser(uid_t uid, const std::function<bool()>& plant) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
        _exit(plant() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct PlantedName {
    const char* what;
    bool needsRoot;  // the name is planted by another user, which only root can arrange here
    bool append;     // the channel's run file (appended to) rather than the per-download file
    // Puts something in the place of `name`, which the test then sees refused; victim is a file of
    // the running user's elsewhere.
    std::function<bool(const fs::path& name, const fs::path& victim, uid_t other)> plant;
};

void PrintTo(const PlantedName& row, std::ostream* out) { *out << row.what; }

class RejectionLogPlantedName : public ::testing::TestWithParam<PlantedName> {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        Channel(0).logLevel = 2;
        fs::create_directory(folder_.Folder() / "work");
        fs::create_directory(folder_.Folder() / "mine");
        // The working folder is one that another user may write into (a shared folder).
        chmod((folder_.Folder() / "work").c_str(), 0777);
        victim_ = folder_.Folder() / "mine" / "precious.txt";
        std::ofstream(victim_) << kVictimText;
    }
    void TearDown() override { SetRejectionLogFile(0, ""); }

    ScratchFolder folder_{"fennwick-rejection-posix"};
    fs::path victim_;
};

TEST_P(RejectionLogPlantedName, IsRefusedUntouchedAndTheDownloadGoesOn) {
    const PlantedName& row = GetParam();
    uid_t other = 0;
    if (row.needsRoot) {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the name must belong to another user";
        other = UnusedUid();
        if (other == 0) GTEST_SKIP() << "no unused uid in 61000..61999";
    }
    const fs::path work = folder_.Folder() / "work";
    ScopedCurrentDirectory inFolder(work);
    std::string name = "log0.txt";
    if (row.append) {
        name = (work / "run0.txt").string();
        SetRejectionLogFile(0, name);
    }
    ASSERT_TRUE(row.plant(work / fs::path(name).filename(), victim_, other)) << row.what;

    struct stat before {};
    ASSERT_EQ(lstat(name.c_str(), &before), 0);
    if (S_ISREG(before.st_mode)) {
        ASSERT_GT(before.st_size, 0) << row.what;  // something an open with O_TRUNC would have emptied
    }

    CapturingLogSink log;
    std::vector<uint8_t> frame(16, 0x5A);
    // The run file's later downloads append: the second download is the one that opens with O_APPEND.
    for (int download = 0; download < (row.append ? 2 : 1); ++download) {
        RejectionLog rejection(0);
        rejection.RecordRejection(1, 0, 0xAA, 0x02);
        EXPECT_FALSE(rejection.IsOpen()) << row.what;
        rejection.WriteDump(frame.data(), frame.size(), frame.data(), frame.size());
        rejection.RecordRejection(1, 1, 0xAA, 0x02);
    }

    EXPECT_EQ(FileText(victim_.string()), kVictimText) << row.what;
    struct stat info {};
    ASSERT_EQ(lstat(victim_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    const std::string err = log.Err();
    EXPECT_NE(err.find("warning: failed to open [" + name + "] file, errno="), std::string::npos) << err;
    EXPECT_NE(err.find("the rejection log is not written"), std::string::npos) << row.what << ": " << err;
    // Whatever is in the name's place is left as it was planted.
    struct stat after {};
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << row.what;
    EXPECT_EQ(after.st_size, before.st_size) << row.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << row.what;
}

bool PlantLink(const fs::path& name, const fs::path& victim, uid_t other) {
    auto plant = [&] { return symlink(victim.c_str(), name.c_str()) == 0; };
    return other != 0 ? AsUser(other, plant) : plant();
}

INSTANTIATE_TEST_SUITE_P(
    Names, RejectionLogPlantedName,
    ::testing::Values(
        PlantedName{"a link to a file of the running user", false, false, PlantLink},
        PlantedName{"a link planted by another user", true, false, PlantLink},
        PlantedName{"a link in place of the run's file, appended to", false, true, PlantLink},
        PlantedName{"a second name of the running user's file", false, false,
                    [](const fs::path& name, const fs::path& victim, uid_t) {
                        return link(victim.c_str(), name.c_str()) == 0;
                    }},
        PlantedName{"a FIFO", false, false,
                    [](const fs::path& name, const fs::path&, uid_t) { return mkfifo(name.c_str(), 0666) == 0; }},
        PlantedName{"a file of another user", true, false,
                    [](const fs::path& name, const fs::path&, uid_t other) {
                        return AsUser(other, [&] {
                            std::ofstream(name) << "another user's file\n";
                            return fs::exists(name);
                        });
                    }}),
    [](const ::testing::TestParamInfo<PlantedName>& info) { return "Case" + std::to_string(info.index); });

// The usual case still works through the same open: a file of the running user's that is
// already there is emptied and written anew.
TEST(RejectionLogOwnFile, AnEarlierLogOfTheRunningUserIsTruncated) {
    ResetChannelsForTesting();
    Channel(0).logLevel = 2;
    ScratchFolder folder{"fennwick-rejection-posix"};
    ScopedCurrentDirectory inFolder(folder.Folder());
    std::ofstream("log0.txt") << std::string(500, 'x');
    CapturingLogSink log;
    {
        RejectionLog rejection(0);
        rejection.RecordRejection(2, 0, 0xAA, 0x02);
        EXPECT_TRUE(rejection.IsOpen());
    }
    EXPECT_EQ(FileText((folder.Folder() / "log0.txt").string()), "BLOCK 2 REJECTED [TRY NB 0 - STATUS= 0xAA02]\n");
    EXPECT_EQ(log.Err(), "");
}

}  // namespace
}  // namespace fennwick
