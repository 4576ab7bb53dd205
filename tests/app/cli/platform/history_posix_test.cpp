// The history file on POSIX: where it is made, a torn last line, a link in its place, a write that
// does not fit, and writers in two threads and in two processes at once.
#include "app/cli/history.h"
#include "app/cli/set_fingerprint.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <chrono>
#include <thread>

namespace fennwick::cli {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder under /tmp and points XDG_STATE_HOME at it, so the real append and
// read functions work on a throwaway history file. Tests append through AppendHistory, sometimes
// damage, limit, replace or lock the file with plain system calls, then check the raw text or the
// records and skipped lines a HistoryReader found. The environment variable is shared by the whole
// process, so it is set before the first history call and put back afterwards.
class HistoryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/fennwick-history-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // saved_ stays empty when the variable was unset, so TearDown can tell that from a
        // variable set to an empty string.
        if (const char* old = std::getenv("XDG_STATE_HOME")) saved_ = old;
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
    }
    void TearDown() override {
        if (saved_) setenv("XDG_STATE_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_STATE_HOME");
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code code;
        fs::remove_all(root_, code);
    }
    std::string File() const { return root_ + "/state/fennwick/history.jsonl"; }
    std::string Text() const {
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Feeds the file to the reader piece by piece and calls End() after the last one. A failed
    // read is recorded as a test failure, yet the reader is still returned, so callers check its
    // entries themselves.
    HistoryReader Read() const {
        HistoryReader reader;
        std::string error;
        EXPECT_EQ(ReadHistoryFile("", [&reader](std::string_view bytes) { reader.Feed(bytes); }, error), HistoryRead::kRead)
            << error;
        reader.End();
        return reader;
    }
    // Everything but the imei and the padding is fixed, so two calls with the same arguments give
    // equal records and equal lines. The padding only lengthens the log file name.
    static HistoryRecord Record(const std::string& imei, size_t padding = 0) {
        HistoryRecord r;
        r.start = "2027-01-01T10:00:00Z";
        r.end = "2027-01-01T10:04:00Z";
        r.verb = "station";
        r.imei = imei;
        r.result = "passed";
        r.logFile = std::string(padding, 'l');
        return r;
    }

    std::string root_;
    std::optional<std::string> saved_;
};

TEST_F(HistoryFileTest, AppendsOneLinePerRecordToAPrivateFileInTheStateFolder) {
    std::string error, path;
    // Before the first append not even the state folder exists: that is reported as missing, not
    // as failed.
    EXPECT_EQ(ReadHistoryFile("", [](std::string_view) {}, error), HistoryRead::kMissing);
    ASSERT_TRUE(AppendHistory(Record("1"), error, &path)) << error;
    ASSERT_TRUE(AppendHistory(Record("2"), error)) << error;
    EXPECT_EQ(path, File());
    EXPECT_EQ(HistoryFilePath(), File());
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Text(), HistoryLine(Record("1")) + "\n" + HistoryLine(Record("2")) + "\n");
    const HistoryReader reader = Read();
    ASSERT_EQ(reader.Entries().size(), 2u);
    EXPECT_EQ(reader.Entries()[1].record, Record("2"));
}

TEST_F(HistoryFileTest, ARecordAfterATornLineStartsALineOfItsOwn) {
    std::string error;
    ASSERT_TRUE(AppendHistory(Record("1"), error)) << error;
    {
        // The 30 bytes have no newline after them, so the next append has to end this line before
        // writing its own.
        std::ofstream torn(File(), std::ios::binary | std::ios::app);
        torn << HistoryLine(Record("lost")).substr(0, 30);  // the power went while it was written
    }
    ASSERT_TRUE(AppendHistory(Record("2"), error)) << error;
    const HistoryReader reader = Read();
    ASSERT_EQ(reader.Entries().size(), 2u);
    EXPECT_EQ(reader.Entries()[0].record.imei, "1");
    EXPECT_EQ(reader.Entries()[1].record.imei, "2");
    ASSERT_EQ(reader.SkippedLines().size(), 1u);
    EXPECT_EQ(reader.SkippedLines()[0].lineNumber, 2u);
}

TEST_F(HistoryFileTest, ALinkInTheFilesPlaceIsRefusedAndItsTargetLeftAlone) {
    fs::create_directories(root_ + "/state/fennwick");
    // The mode given by create_directories depends on the umask; this fixes it.
    chmod((root_ + "/state/fennwick").c_str(), 0700);
    const std::string target = root_ + "/elsewhere";
    std::ofstream(target) << "keep\n";
    // The target exists and is writable, so an append that followed the link would succeed and
    // show up in its text.
    fs::create_symlink(target, File());
    std::string error;
    EXPECT_FALSE(AppendHistory(Record("1"), error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
    EXPECT_EQ(ReadHistoryFile("", [](std::string_view) {}, error), HistoryRead::kFailed);
}

TEST_F(HistoryFileTest, AWriteThatDoesNotFitLeavesNothingOfIt) {
    std::string error;
    ASSERT_TRUE(AppendHistory(Record("1"), error)) << error;
    const std::string before = Text();
    // The size limit holds for a whole process and a lowered hard limit cannot normally be raised
    // again, so a child takes it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file may grow by 40 bytes only: the record's line is cut midway by the system.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write at the limit returns an error instead of killing the
        // child.
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = before.size() + 40;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string childError;
        // Exit code 0 means the append failed, as it should. _exit keeps the child from running
        // the parent's exit handlers or flushing its copied output buffers.
        _exit(AppendHistory(Record("2", 500), childError) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was reported as done";
    EXPECT_EQ(Text(), before);
}

TEST_F(HistoryFileTest, WritersInTwoThreadsAndTwoProcessesNeverInterleave) {
    constexpr int kEach = 40;
    constexpr size_t kPadding = 900;  // lines of several kilobytes: each needs a write of its own
    std::string error;
    ASSERT_TRUE(AppendHistory(Record("first"), error)) << error;  // the folders exist before the race
    // Forked before any thread starts, as a child inherits only the calling thread. Both processes
    // then run the same code below, giving four writers: pa, pb, ca and cb.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    auto writer = [](const std::string& who, int& failures) {
        for (int i = 0; i < kEach; ++i) {
            HistoryRecord r = Record(who + "-" + std::to_string(i), kPadding);
            r.host = std::string(kPadding, who[0]);
            r.place = std::string(kPadding, who[0]);
            std::string reason;
            if (!AppendHistory(r, reason)) ++failures;
        }
    };
    int failuresA = 0, failuresB = 0;
    std::thread a(writer, std::string(child == 0 ? "c" : "p") + "a", std::ref(failuresA));
    std::thread b(writer, std::string(child == 0 ? "c" : "p") + "b", std::ref(failuresB));
    a.join();
    b.join();
    // The child ends here; its exit status is how its failures reach the parent.
    if (child == 0) _exit(failuresA + failuresB == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's writers failed";
    EXPECT_EQ(failuresA + failuresB, 0);

    const HistoryReader reader = Read();
    EXPECT_EQ(reader.SkippedCount(), 0u);
    std::set<std::string> imeis;
    for (const HistoryEntry& entry : reader.Entries()) imeis.insert(entry.record.imei);
    // 1 + 4 * 40 = 161 different imeis: the first record and 40 from each writer.
    EXPECT_EQ(imeis.size(), size_t(1 + 4 * kEach));
    for (const char* who : {"pa", "pb", "ca", "cb"})
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(imeis.count(std::string(who) + "-" + std::to_string(i)), 1u) << who << i;
}

// How many of this process's descriptors are open on `path`.
int DescriptorsOn(const std::string& path) {
    int count = 0;
    std::error_code code;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", code)) {
        // A descriptor may be closed between the listing and this call; the path is then empty and
        // does not match.
        std::error_code linkCode;
        if (fs::read_symlink(entry.path(), linkCode) == path) ++count;
    }
    return count;
}

// A writer that finds the lock held waits for it: what the holder appends meanwhile comes first.
TEST_F(HistoryFileTest, AWriterWaitsForTheLockOfAnother) {
    std::string error;
    ASSERT_TRUE(AppendHistory(Record("first"), error)) << error;
    // flock locks belong to the open file, not the process, so this one also holds back the writer
    // thread, which opens the file itself.
    const int held = open(File().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    bool written = false;
    std::thread writer([&written] {
        std::string reason;
        written = AppendHistory(Record("waiter"), reason);
    });
    // The writer has opened the file: from here on it may append only once the lock is free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Two descriptors are the one held here and the writer's. The deadline turns a writer that
    // never opens the file into a failure, not a hang.
    while (DescriptorsOn(File()) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_GE(DescriptorsOn(File()), 2) << "the writer never opened the file";
    const std::string holder = HistoryLine(Record("holder")) + "\n";
    // Written directly: AppendHistory would wait here for the lock this thread holds.
    ASSERT_EQ(write(held, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    // The lock must go before the join, or both threads would wait for each other.
    flock(held, LOCK_UN);
    close(held);
    writer.join();
    EXPECT_TRUE(written);
    const HistoryReader reader = Read();
    std::vector<std::string> order;
    for (const HistoryEntry& entry : reader.Entries()) order.push_back(entry.record.imei);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "holder", "waiter"}));
}

// The fingerprint of a folder is the one --version shows for the same seven files; a file that
// differs changes it, a missing one is named.
TEST_F(HistoryFileTest, FolderFingerprintIsTheCarriedSetsForTheSameFiles) {
    const std::string carried = CarriedSetFingerprint();
    EXPECT_EQ(carried.size(), 12u);
    std::string error;
    EXPECT_EQ(FolderSetFingerprint(FENNWICK_SMALL_SET_DIR, error), carried) << error;
    const std::string copy = root_ + "/set";
    // The files are changed in a copy, so the set other tests may read stays whole.
    fs::copy(FENNWICK_SMALL_SET_DIR, copy);
    std::ofstream(copy + "/productConfig.bin", std::ios::binary | std::ios::app) << "x";
    const std::string changed = FolderSetFingerprint(copy, error);
    EXPECT_EQ(changed.size(), 12u) << error;
    EXPECT_NE(changed, carried);
    fs::remove(copy + "/loader.wrapped");
    // A failure gives an empty fingerprint, with the reason in error.
    EXPECT_EQ(FolderSetFingerprint(copy, error), "");
    EXPECT_NE(error.find("loader.wrapped"), std::string::npos) << error;
}

}  // namespace
}  // namespace fennwick::cli
