// StopProcessByName against real child processes: copies of a sleeper program under names of
// the connection manager's kind, unique per test so that nothing else on the machine can match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "host/process_guard.h"
#include "tests/host/process_guard_child.h"

#ifdef _WIN32
#include <windows.h>

#include "common/system_message.h"
#include "host/process_calls_win32.h"
#endif

namespace fennwick {
namespace {

using testing::ChildProcess;
using testing::SleeperProgramPath;

// How long a stopped child may take to be seen as ended, and how long a survivor is watched.
constexpr int kEndWaitMs = 5000;
constexpr int kSurviveWatchMs = 300;

class StopProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        tag_ = std::to_string(random() % 1000000000u);
        folder_ = std::filesystem::temp_directory_path() / ("fennwick-guard-" + tag_);
        std::filesystem::create_directories(folder_);
        name_ = "Quillon_Launcher_" + tag_ + ".exe";
    }
    void TearDown() override {
        children_.clear();  // ends and reaps survivors before their files go
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Starts a copy of the sleeper named fileName (in a folder of its own, so two may share a name).
    ChildProcess& Spawn(const std::string& fileName) {
        auto folder = folder_ / std::to_string(children_.size());
        std::filesystem::create_directories(folder);
        auto program = folder / fileName;
        std::filesystem::copy_file(SleeperProgramPath(), program);
        children_.push_back(std::make_unique<ChildProcess>());
        EXPECT_TRUE(children_.back()->Start(program.string())) << program;
        return *children_.back();
    }

    static void ExpectStopped(ChildProcess& child) {
        ASSERT_TRUE(child.WaitEnded(kEndWaitMs)) << "the process was not stopped";
        EXPECT_TRUE(child.EndedAsStopped()) << child.HowEnded();
    }

    std::string tag_;
    std::string name_;
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

std::string Flipped(std::string text) {
    for (char& c : text) c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                                          : static_cast<char>(std::toupper(c));
    return text;
}

TEST_F(StopProcess, MatchesWithoutRegardToCase) {
    ChildProcess& child = Spawn(name_);
    EXPECT_TRUE(StopProcessByName(Flipped(name_).c_str()));
    ExpectStopped(child);
}

#ifdef _WIN32
// Windows stops every copy, each waited for, so that none is left holding the modem's port.
TEST_F(StopProcess, StopsEveryMatchAndWaitsForEach) {
    ChildProcess& first = Spawn(name_);
    ChildProcess& second = Spawn(name_);
    EXPECT_TRUE(StopProcessByName(name_.c_str()));
    // Waited for by the call itself: both have ended when it returns.
    EXPECT_TRUE(first.WaitEnded(0)) << first.HowEnded();
    EXPECT_TRUE(second.WaitEnded(0)) << second.HowEnded();
    ExpectStopped(first);
    ExpectStopped(second);
}

// What real Windows answers for a process this user may not end (an elevated program, a service),
// and for one that does not end in time: both are named on standard error; the rights asked for
// are those to end the process and to wait for it, nothing more.
TEST_F(StopProcess, AsksForTheLeastRightsAndNamesWhatCouldNotBeStopped) {
    ChildProcess& child = Spawn(name_);
    const ProcessStopCalls saved = ProcessStop();
    static DWORD asked;
    asked = 0;
    struct Case {
        const char* what;
        HANDLE (WINAPI* open)(DWORD, BOOL, DWORD);
        DWORD (WINAPI* wait)(HANDLE, DWORD);
        std::string said;
    } cases[] = {
        {"refused", [](DWORD access, BOOL, DWORD) -> HANDLE { asked = access; SetLastError(ERROR_ACCESS_DENIED); return nullptr; },
         saved.waitForSingleObject, SystemMessageText(ERROR_ACCESS_DENIED)},
        {"not ending", [](DWORD access, BOOL, DWORD pid) -> HANDLE { asked = access; return ::OpenProcess(SYNCHRONIZE, FALSE, pid); },
         [](HANDLE, DWORD) -> DWORD { return WAIT_TIMEOUT; }, "still running 5 s after it was ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessStop().openProcess = c.open;
        ProcessStop().waitForSingleObject = c.wait;
        ProcessStop().terminateProcess = [](HANDLE, UINT) -> BOOL { return TRUE; };  // the fake ends nothing
        ::testing::internal::CaptureStderr();
        const bool listed = StopProcessByName(name_.c_str());
        const std::string said = ::testing::internal::GetCapturedStderr();
        ProcessStop() = saved;
        EXPECT_TRUE(listed);
        EXPECT_EQ(asked, static_cast<DWORD>(PROCESS_TERMINATE | SYNCHRONIZE));
        EXPECT_NE(said.find("could not stop "), std::string::npos) << said;
        EXPECT_NE(said.find(Flipped(Flipped(name_))), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    EXPECT_FALSE(child.WaitEnded(0)) << child.HowEnded();
}
#else
TEST_F(StopProcess, StopsOnlyTheFirstOfTwo) {
    ChildProcess& first = Spawn(name_);
    ChildProcess& second = Spawn(name_);
    EXPECT_TRUE(StopProcessByName(name_.c_str()));
    bool firstEnded = first.WaitEnded(kEndWaitMs) || second.WaitEnded(kEndWaitMs);
    ASSERT_TRUE(firstEnded) << "neither process was stopped";
    ChildProcess& survivor = first.WaitEnded(0) ? second : first;
    EXPECT_FALSE(survivor.WaitEnded(kSurviveWatchMs)) << survivor.HowEnded();
    // A second call stops the other one.
    EXPECT_TRUE(StopProcessByName(name_.c_str()));
    ExpectStopped(survivor);
}
#endif

TEST_F(StopProcess, AFullPathMatchesByItsFileName) {
    ChildProcess& child = Spawn(name_);
    const std::string path = "C:\\Program Files\\Operator\\" + name_;
    EXPECT_TRUE(StopProcessByName(path.c_str()));
    ExpectStopped(child);

    ChildProcess& other = Spawn(name_);
    const std::string slashed = "/opt/operator/bin/" + Flipped(name_);
    EXPECT_TRUE(StopProcessByName(slashed.c_str()));
    ExpectStopped(other);
}

struct UnmatchedCase {
    const char* name;
    std::string (*wanted)(const std::string& childName);
    bool result;
};

class StopProcessUnmatched : public StopProcess, public ::testing::WithParamInterface<UnmatchedCase> {};

TEST_P(StopProcessUnmatched, LeavesTheProcessRunning) {
    ChildProcess& child = Spawn(name_);
    const std::string wanted = GetParam().wanted(name_);
    EXPECT_EQ(StopProcessByName(wanted.c_str()), GetParam().result) << wanted;
    EXPECT_FALSE(child.WaitEnded(kSurviveWatchMs)) << child.HowEnded();
}

INSTANTIATE_TEST_SUITE_P(
    Names, StopProcessUnmatched,
    ::testing::Values(
        UnmatchedCase{"EmptyName", [](const std::string&) { return std::string(); }, false},
        UnmatchedCase{"FolderWithoutFileName", [](const std::string& n) { return "C:\\Operator\\" + n + "\\"; },
                      false},
        UnmatchedCase{"NoSuchProcess", [](const std::string&) { return std::string("Quillon_Launcher_none.exe"); },
                      true},
        UnmatchedCase{"ShorterName", [](const std::string& n) { return n.substr(0, n.size() - 1); }, true},
        UnmatchedCase{"LongerName", [](const std::string& n) { return n + ".bak"; }, true},
        UnmatchedCase{"NameInsideAFolderName", [](const std::string& n) { return n + "\\other.exe"; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StopProcessByName, AMissingNameIsFalse) { EXPECT_FALSE(StopProcessByName(nullptr)); }

TEST_F(StopProcess, NeverStopsTheCallingProgram) {
    // The child asks to stop programs of its own name; it must end by itself with 3, not be killed.
    auto program = folder_ / name_;
    std::filesystem::copy_file(SleeperProgramPath(), program);
    ChildProcess child;
    ASSERT_TRUE(child.Start(program.string(), "stop-self"));
    ASSERT_TRUE(child.WaitEnded(kEndWaitMs));
    EXPECT_EQ(child.ExitCode(), 3) << child.HowEnded();
}

}  // namespace
}  // namespace fennwick
