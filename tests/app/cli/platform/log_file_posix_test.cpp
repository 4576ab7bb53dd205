// LogFile on POSIX: where an empty log is removed and where it is not, and a write that does not
// reach the file.
#include "app/cli/output/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fennwick::cli {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the length of one scope and puts the earlier state back, so
// that a test's setting does not reach the tests that run after it in the same process.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // An empty optional means the variable was unset, which the destructor must tell apart
        // from set but empty.
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* name_;
    std::optional<std::string> saved_;
};

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/fennwick-log-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // With an error code remove_all reports a failed removal here instead of throwing out of
        // the teardown.
        std::error_code code;
        fs::remove_all(folder_, code);
    }
    fs::path folder_;
};

TEST_F(LogFileTest, AStateFolderLogThatGotNothingIsRemovedWithTheLevelsMadeForIt) {
    // The "state" folder does not exist yet, so opening the log has to make two levels, "state"
    // and "fennwick". Close must take both away again.
    ScopedVariable state("XDG_STATE_HOME", (folder_ / "state").string());
    LogFile log;
    std::string error;
    ASSERT_TRUE(log.CreateInStateFolder("fennwick-cli-update-1.log", error)) << error;
    EXPECT_EQ(log.Path(), (folder_ / "state" / "fennwick" / "fennwick-cli-update-1.log").string());
    struct stat info {};
    ASSERT_EQ(stat((folder_ / "state" / "fennwick").c_str(), &info), 0);
    // The mask drops the file type bits. This has to be looked at before Close, which removes the
    // folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    log.Close();
    EXPECT_TRUE(log.Removed());
    EXPECT_FALSE(fs::exists(folder_ / "state"));
    EXPECT_EQ(log.Problem(), "");
}

TEST_F(LogFileTest, ALogThatHoldsTheTraceStaysAndASecondRunInTheSameSecondGetsANameOfItsOwn) {
    ScopedVariable state("XDG_STATE_HOME", folder_.string());
    LogFile first, second;
    std::string error;
    ASSERT_TRUE(first.CreateInStateFolder("run.log", error)) << error;
    // The first log is still open and empty here, so its name counts as taken; the number goes
    // before the extension, "run-2.log".
    ASSERT_TRUE(second.CreateInStateFolder("run.log", error)) << error;
    EXPECT_EQ(second.Path(), (folder_ / "fennwick" / "run-2.log").string());
    first.Write("line\n", 5);
    first.Close();
    second.Write("other\n", 6);
    second.Close();
    EXPECT_FALSE(first.Removed());
    std::ifstream in(folder_ / "fennwick" / "run.log");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\n");
}

TEST_F(LogFileTest, ANamedFileThatWasThereBeforeStaysEvenWhenEmpty) {
    const fs::path before = folder_ / "kept.log";
    // Opening and closing the stream leaves a file of zero bytes, so only its earlier existence
    // sets it apart from "made.log" below.
    std::ofstream(before).close();
    LogFile log;
    std::string error;
    ASSERT_TRUE(log.OpenNamed(before.string(), error)) << error;
    log.Close();
    EXPECT_FALSE(log.Removed());
    EXPECT_TRUE(fs::exists(before));

    // One this run made is removed when nothing went into it.
    const fs::path made = folder_ / "made.log";
    // The same object is opened again after Close: Removed() was false for the first file and must
    // answer for the second one now.
    ASSERT_TRUE(log.OpenNamed(made.string(), error)) << error;
    log.Close();
    EXPECT_TRUE(log.Removed());
    EXPECT_FALSE(fs::exists(made));
}

TEST_F(LogFileTest, AnEmptyLogWhoseNameWasTakenOverIsNotRemoved) {
    const fs::path made = folder_ / "made.log";
    LogFile log;
    std::string error;
    ASSERT_TRUE(log.OpenNamed(made.string(), error)) << error;
    // Someone puts another file under the name meanwhile: it is not ours to remove.
    fs::remove(made);
    // The replacement has the same name and is empty too, so neither name nor size can tell it
    // from the file that was opened.
    std::ofstream(made) << "";
    log.Close();
    EXPECT_FALSE(log.Removed());
    EXPECT_TRUE(fs::exists(made));
}

TEST_F(LogFileTest, AWriteThatDoesNotReachTheFileIsTheLogsProblem) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    LogFile log;
    std::string error;
    ASSERT_TRUE(log.OpenNamed("/dev/full", error)) << error;
    EXPECT_EQ(log.Problem(), "");
    // Problem() is asked before Close, so the failed write must show at once and not only when the
    // file is closed.
    log.Write("a line of the trace\n", 20);
    EXPECT_EQ(log.Problem(),
              "the log file /dev/full could not be written (No space left on device): the engine's trace is not kept "
              "there whole");
    log.Close();
    EXPECT_FALSE(log.Problem().empty());
    EXPECT_TRUE(fs::exists("/dev/full"));  // a device is never removed
}

}  // namespace
}  // namespace fennwick::cli
