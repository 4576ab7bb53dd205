// The failure traces after a link call name the error that failed the call, in the words of the
// platform's own error reporting (strerror of errno on POSIX, FormatMessage of GetLastError on
// Windows), even when the C library's errno says something else. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/at_exchange.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/serial_link.h"
#include "tests/engine/log_capture.h"
#include "tests/engine/system_error.h"
#include "tests/support/engine_channels.h"

namespace fennwick {
namespace {

class LinkErrorText : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        SetLogSink(&sink_);
        // A channel whose port is not open (handle 0), tracing as after a com_Open.
        Channel(kChannel).serialTraceLevel = 2;
        Channel(kChannel).commandTimeLimit = 5;
        expected_ = testing::InvalidHandleErrorText();
        ASSERT_FALSE(expected_.empty());
        // The C library's errno holds no error: a trace that printed it would say so.
        ASSERT_NE(expected_, std::strerror(0));
    }
    void TearDown() override { SetLogSink(nullptr); }

    static constexpr int kChannel = 3;
    testing::CapturingSink sink_;
    std::string expected_;
};

TEST_F(LinkErrorText, FailedWriteOfACommandNamesTheLinksError) {
    testing::ClearSystemError();
    EXPECT_EQ(SendAtCommand(kChannel, "AT\r\n"), kAtWriteFailed);
    EXPECT_EQ(LinkErrorTextOf(kChannel), expected_);
    EXPECT_EQ(sink_.Err(), "\n#Error: WriteFile, errno=" + expected_ + "\n\nfailed to write [AT\r\n], errno=" +
                               expected_ + "\n");
}

TEST_F(LinkErrorText, EachFailingLinkCallKeepsItsOwnText) {
    char buffer[4];
    const struct {
        const char* what;
        int (*call)(char*);
    } cases[] = {
        {"read", [](char* b) { return com_Read(kChannel, b, 4); }},
        {"write", [](char* b) { return com_Write(kChannel, b, 4); }},
        {"close", [](char*) { return com_Close(kChannel) == 0 ? -1 : 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(Channel(kChannel).errorText, 0, kErrorTextSize);
        EXPECT_EQ(c.call(buffer), -1);
        // Whatever happens to the platform's error value afterwards, the text stays.
        testing::ClearSystemError();
        EXPECT_EQ(LinkErrorTextOf(kChannel), expected_);
    }
    EXPECT_STREQ(LinkErrorTextOf(-1), "");
    EXPECT_STREQ(LinkErrorTextOf(kChannelCount), "");
}

}  // namespace
}  // namespace fennwick
