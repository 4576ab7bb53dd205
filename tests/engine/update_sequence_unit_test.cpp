// The update sequence's list handling and the failures that end it before the modem is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/channel_context.h"
#include "engine/update_sequence.h"
#include "tests/engine/sequence_recorders.h"
#include "tests/support/engine_channels.h"

namespace fennwick {
namespace {

// One row of the table: `text` is cut at any single character found in `delimiters`, `count` is
// the expected return value and `entries` the non-empty pieces in order.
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
    // SplitList writes into the buffer it is given, so the case's text is copied to a mutable one;
    // the terminator has to be added because the string's range leaves it out.
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    EXPECT_EQ(SplitList(text.data(), c.delimiters), c.count);
    // Every delimiter became a NUL; the non-empty runs between them are the entries.
    std::vector<std::string> entries;
    // Each step jumps over one piece and the NUL behind it. "a;;b;" reads "a" at 0, an empty piece
    // at 2 and "b" at 3, then stops at 5.
    for (size_t i = 0; i < c.text.size();) {
        std::string entry(&text[i]);
        i += entry.size() + 1;
        if (!entry.empty()) entries.push_back(entry);
    }
    EXPECT_EQ(entries, c.entries);
    // The original text tells where NULs belong: one at each delimiter and none elsewhere, so an
    // entry that was cut short shows up with its index.
    for (size_t i = 0; i < c.text.size(); ++i) {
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

// Runs each refusal on freshly reset channels with a virtual clock and recorders in place.
// `clock_` must stay declared before `scoped_`, which is initialised from it and has to be
// destroyed first.
class UpdateRefusedTest : public ::testing::Test {
protected:
    void SetUp() override { ResetChannelsForTesting(); }
    VirtualClock clock_;
    ScopedClock scoped_{clock_};
    testing::ScopedRecorders recorders_;
};

TEST_F(UpdateRefusedTest, APortThatWillNotOpenReturnsZeroAndPostsNothing) {
    EXPECT_EQ(UpdateFirmware(0, "COM99", "a.wrapped;b.wrapped"), kUpdatePortOpenFailed);
    EXPECT_TRUE(recorders_.view.Messages().empty());
    EXPECT_NE(recorders_.log.Err().find("failed to open [COM99] device"), std::string::npos)
        << recorders_.log.Err();
    // No time slept means the failed open was reported at once, without a wait on the clock.
    EXPECT_EQ(clock_.SleptMs(), 0u);
}

TEST_F(UpdateRefusedTest, AChannelWithoutARecordReturnsZero) {
    // An index above and one below the valid channels must both end like a failed open, not reach
    // a record outside the table.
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
    // The first call leaves its own "failed to open" in the log, so the channels are reset and new
    // recorders made; otherwise the last check below could not tell the two calls apart.
    ResetChannelsForTesting();
    testing::ScopedRecorders fresh;
    EXPECT_EQ(UpdateFirmware(0, "COM99", tooLong.c_str()), kUpdateFileOpenFailed);
    EXPECT_TRUE(fresh.view.Messages().empty());
    std::string err = fresh.log.Err();
    EXPECT_NE(err.find("file list too long (1024 characters, at most 1023)"), std::string::npos) << err;
    EXPECT_EQ(err.find("failed to open"), std::string::npos) << err;
}

TEST_F(UpdateRefusedTest, AListWithoutAnyFileIsRefused) {
    // COM99 cannot be opened, so a file error instead of a port error shows that the list is
    // judged first. The cast gives the null pointer the same type as the literals, which the
    // braced list needs.
    for (const char* list : {"", ";;", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(UpdateFirmware(0, "COM99", list), kUpdateFileOpenFailed);
    }
    EXPECT_TRUE(recorders_.view.Messages().empty());
    EXPECT_NE(recorders_.log.Err().find("names no file"), std::string::npos);
    EXPECT_EQ(recorders_.log.Err().find("failed to open"), std::string::npos);
}

}  // namespace
}  // namespace fennwick
