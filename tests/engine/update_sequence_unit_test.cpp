// The update sequence's list handling and the failures that end it before the modem is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/channel_context.h"
#include "engine/update_report.h"
#include "engine/update_sequence.h"
#include "tests/engine/sequence_recorders.h"
#include "tests/support/engine_channels.h"

namespace fennwick {
namespace {

// Checks that SplitList cuts a list in place and that UpdateFirmware returns the right code when
// the list, the channel or the port stops it. The split cases run as a table over one test body.
// The update tests share a fixture with a virtual clock and recorders, and compare the return
// value with the recorded messages, steps and log text and with LastUpdateReport. They pin down an
// order: the list is checked first and the port opened second, so a refused list logs no open
// failure.
struct SplitCase {
    const char* name;
    std::string text;
    const char* delimiters;
    int count;
    std::vector<std::string> entries;
};

class SplitListTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitListTest, CountsAndCutsTheEntries) {
    const SplitCase& c = GetParam();
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    // SplitList writes into its argument, so it gets a writable copy with its own terminator;
    // c.text stays untouched for the comparison below.
    EXPECT_EQ(SplitList(text.data(), c.delimiters), c.count);
    // Every delimiter became a NUL; the non-empty runs between them are the entries.
    std::vector<std::string> entries;
    // Each pass reads one NUL-terminated run and steps over its NUL. "a;;b;" gives "a" at 0, an
    // empty run at 2 and "b" at 3, and then i is 5, the size, and the walk stops.
    for (size_t i = 0; i < c.text.size();) {
        std::string entry(&text[i]);
        i += entry.size() + 1;
        if (!entry.empty()) entries.push_back(entry);
    }
    EXPECT_EQ(entries, c.entries);
    for (size_t i = 0; i < c.text.size(); ++i) {
        // Checks both directions: each delimiter was overwritten, and no other character was.
        EXPECT_EQ(text[i] == '\0', std::strchr(c.delimiters, c.text[i]) != nullptr) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SplitListTest,
    ::testing::Values(SplitCase{"Empty", "", ";", 0, {}},
                      SplitCase{"OnlyDelimiters", ";;;", ";", 0, {}},
                      SplitCase{"One", "a", ";", 1, {"a"}},
                      SplitCase{"EmptyEntryAndTrailing", "a;;b;", ";", 2, {"a", "b"}},
                      SplitCase{"Leading", ";C:\\x\\a.wrapped;/y/b.bin", ";", 2, {"C:\\x\\a.wrapped", "/y/b.bin"}},
                      SplitCase{"SeveralDelimiters", "a,b;c", ";,", 3, {"a", "b", "c"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

class UpdateRefusedTest : public ::testing::Test {
protected:
    void SetUp() override { ResetChannelsForTesting(); }
    VirtualClock clock_;
    // Declared after clock_ because it is built from it; members are destroyed in reverse order,
    // so the clock outlives the object that refers to it.
    ScopedClock scoped_{clock_};
    testing::ScopedRecorders recorders_;
};

TEST_F(UpdateRefusedTest, APortThatWillNotOpenReturnsZeroAndPostsNothing) {
    EXPECT_EQ(UpdateFirmware(0, "COM99", "a.wrapped;b.wrapped"), kUpdatePortOpenFailed);
    EXPECT_TRUE(recorders_.view.Messages().empty());
    EXPECT_NE(recorders_.log.Err().find("failed to open [COM99] device"), std::string::npos)
        << recorders_.log.Err();
    // The open failure is reported at once: no virtual time was slept on retries.
    EXPECT_EQ(clock_.SleptMs(), 0u);
}

TEST_F(UpdateRefusedTest, AChannelWithoutARecordReturnsZero) {
    // 16 and -1 lie on either side of the valid channel numbers, and both give the same code as a
    // port that fails to open.
    EXPECT_EQ(UpdateFirmware(16, "COM5", "a.wrapped"), kUpdatePortOpenFailed);
    EXPECT_EQ(UpdateFirmware(-1, "COM5", "a.wrapped"), kUpdatePortOpenFailed);
    EXPECT_TRUE(recorders_.view.Messages().empty());
}

TEST_F(UpdateRefusedTest, AListThatDoesNotFitIsRefusedWholeBeforeThePortIsOpened) {
    // 1023 characters fit the work buffer; 1024 do not. The port named does not exist, so a list
    // that fits ends with 0 and one that does not ends with 2 before any open.
    std::string fits(1023, 'a');
    std::string tooLong(1024, 'a');
    EXPECT_EQ(UpdateFirmware(0, "COM99", fits.c_str()), kUpdatePortOpenFailed);
    ResetChannelsForTesting();
    // New recorders for the second run: the fixture's log already holds "failed to open" from the
    // first one, which would spoil the search for its absence below.
    testing::ScopedRecorders fresh;
    EXPECT_EQ(UpdateFirmware(0, "COM99", tooLong.c_str()), kUpdateFileOpenFailed);
    EXPECT_TRUE(fresh.view.Messages().empty());
    std::string err = fresh.log.Err();
    EXPECT_NE(err.find("file list too long (1024 characters, at most 1023)"), std::string::npos) << err;
    EXPECT_EQ(err.find("failed to open"), std::string::npos) << err;
}

TEST_F(UpdateRefusedTest, AListWithoutAnyFileIsRefused) {
    // The cast gives all three elements the type const char*; a bare nullptr would leave the
    // loop's list without a common type. A null list is refused just like an empty one.
    for (const char* list : {"", ";;", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(UpdateFirmware(0, "COM99", list), kUpdateFileOpenFailed);
    }
    EXPECT_TRUE(recorders_.view.Messages().empty());
    EXPECT_NE(recorders_.log.Err().find("names no file"), std::string::npos);
    // The log collects the text of all three runs, so this one search shows that none of them
    // tried the port.
    EXPECT_EQ(recorders_.log.Err().find("failed to open"), std::string::npos);
}

// The ids that logs and JSON carry: one per step, fixed.
TEST(EngineStepIdTest, EachStepHasItsOwnFixedId) {
    const std::vector<std::pair<EngineStep, std::string>> ids = {
        {EngineStep::kNone, "none"},
        {EngineStep::kCheckList, "check-list"},
        {EngineStep::kOpenPort, "open-port"},
        {EngineStep::kSetup, "setup"},
        {EngineStep::kLeaveDownloadMode, "leave-download-mode"},
        {EngineStep::kCloseAutorun, "close-autorun"},
        {EngineStep::kSwitchToDownload, "switch-to-download"},
        {EngineStep::kSendArchive, "send-archive"},
        {EngineStep::kProgram, "program"},
        {EngineStep::kSwitchBeforeConfig, "switch-before-config"},
        {EngineStep::kRecover, "recover"},
        {EngineStep::kSwitchToNormal, "switch-to-normal"},
        {EngineStep::kFinish, "finish"},
    };
    for (const auto& [step, id] : ids) EXPECT_EQ(EngineStepId(step), id) << static_cast<int>(step);
    // A value outside the enumeration still gives a printable string, not a null pointer.
    EXPECT_STREQ(EngineStepId(static_cast<EngineStep>(99)), "unknown");
}

// Runs that end before the modem is touched: the steps posted and the report of each.
struct EarlyEndCase {
    const char* name;
    std::string list;  // "LONG" for a list that does not fit
    int result;
    EngineStep failedStep;
    std::vector<std::string> steps;
    // Archives counted by the list check: 2 for "a.wrapped;b.wrapped" although none was sent, 0
    // when the list itself is refused.
    int archiveCount;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// object's raw bytes.
void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from UpdateRefusedTest.
class EarlyEndTest : public UpdateRefusedTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEndTest, ReportsTheStepThatEndedIt) {
    const EarlyEndCase& c = GetParam();
    const std::string list = c.list == "LONG" ? std::string(1024, 'a') : c.list;
    // Moves the clock before the run, so that a start tick taken from the earlier time would be
    // 5000 ms old and fail the check below, which allows 1000 ms.
    clock_.Advance(5000);
    EXPECT_EQ(UpdateFirmware(0, "COM99", list.c_str()), c.result);
    const UpdateReport report = LastUpdateReport(0);
    EXPECT_EQ(report.result, c.result);
    // Compared through the ids so that a failure prints the step's name.
    EXPECT_STREQ(EngineStepId(report.failedStep), EngineStepId(c.failedStep));
    EXPECT_EQ(report.failedArchive, -1);
    EXPECT_EQ(report.archiveCount, c.archiveCount);
    EXPECT_FALSE(report.firmwareSent);
    EXPECT_EQ(report.recovery, RecoveryState::kNotRun);
    EXPECT_EQ(recorders_.view.Steps(), c.steps);
    EXPECT_TRUE(recorders_.view.Messages().empty());
    // The ticks of start and end come from the current clock.
    EXPECT_GE(report.startTick, clock_.TickMs() - 1000);
    EXPECT_GE(report.endTick, report.startTick);
}

// The step that fails is itself posted, so each list of steps ends with the id of failedStep.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyEndTest,
    ::testing::Values(
        EarlyEndCase{"PortWillNotOpen", "a.wrapped;b.wrapped", kUpdatePortOpenFailed, EngineStep::kOpenPort,
                     {"check-list", "open-port"}, 2},
        EarlyEndCase{"ListTooLong", "LONG", kUpdateFileOpenFailed, EngineStep::kCheckList, {"check-list"}, 0},
        EarlyEndCase{"ListNamesNoFile", ";;", kUpdateFileOpenFailed, EngineStep::kCheckList, {"check-list"}, 0}),
    [](const ::testing::TestParamInfo<EarlyEndCase>& info) { return std::string(info.param.name); });

// Each run replaces the report of the one before; without a receiver no step is posted.
TEST_F(UpdateRefusedTest, TheReportIsTheLastRunsAndStepsGoOnlyToAReceiver) {
    ASSERT_EQ(UpdateFirmware(0, "COM99", "a.wrapped"), kUpdatePortOpenFailed);
    SetChannelEvents(0, nullptr);
    ASSERT_EQ(UpdateFirmware(0, "COM99", ""), kUpdateFileOpenFailed);
    // The second run also began with the list check, but its receiver was gone, so only the first
    // run's two steps are here. The report below still comes from the second run: it does not
    // depend on a receiver.
    EXPECT_EQ(recorders_.view.Steps(), (std::vector<std::string>{"check-list", "open-port"}));
    const UpdateReport report = LastUpdateReport(0);
    EXPECT_EQ(report.result, kUpdateFileOpenFailed);
    EXPECT_EQ(report.failedStep, EngineStep::kCheckList);
    // Another channel's report is its own; an invalid channel has the default one.
    EXPECT_EQ(LastUpdateReport(1).failedStep, EngineStep::kNone);
    EXPECT_EQ(LastUpdateReport(16).result, 0);
    EXPECT_EQ(LastUpdateReport(-1).failedArchive, -1);
}

}  // namespace
}  // namespace fennwick
