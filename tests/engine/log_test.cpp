/*
 * Drives the engine's logging calls and compares the exact bytes that reach a capturing sink or
 * the process streams. Info text lands on the out stream and error text on the error stream, each
 * passed or dropped by the level of the channel named in the call. The fixture resets the channel
 * table before each test, so levels set by one test don't leak into the next.
 */
#include "engine/log.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/channel_context.h"
#include "tests/engine/log_capture.h"
#include "tests/support/engine_channels.h"

namespace fennwick::testing {
namespace {

class EngineLog : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        SetLogSink(&sink_);
    }
    // The engine holds a plain pointer to sink_, so it is withdrawn before the fixture is
    // destroyed.
    void TearDown() override { SetLogSink(nullptr); }
    CapturingSink sink_;
};

TEST_F(EngineLog, LevelGatesEachStream) {
    // The levels are thresholds: info needs at least 1, errors at least 2, so 7 acts like 2 and -1
    // like 0.
    struct Case {
        int level;
        bool info;
        bool error;
    } cases[] = {{-1, false, false}, {0, false, false}, {1, true, false}, {2, true, true}, {7, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // The sink accumulates, so without this a row would also see the text of earlier rows.
        sink_.Clear();
        Channel(3).logLevel = c.level;
        LogInfo(3, "block %d of %d\r", 4, 9);
        LogError(3, "\n#Error: %s\n", "broken");
        EXPECT_EQ(sink_.Out(), c.info ? "block 4 of 9\r" : "");
        EXPECT_EQ(sink_.Err(), c.error ? "\n#Error: broken\n" : "");
    }
}

TEST_F(EngineLog, GatesArePerChannel) {
    Channel(0).logLevel = 2;
    LogInfo(1, "one\n");
    LogError(1, "one\n");
    LogInfo(0, "zero\n");
    EXPECT_EQ(sink_.Out(), "zero\n");
    EXPECT_EQ(sink_.Err(), "");
    // 16 and -1 lie just outside the channel table.
    LogInfo(16, "x");
    LogError(-1, "x");
    EXPECT_EQ(sink_.Out(), "zero\n");
}

TEST_F(EngineLog, TextPassesAsBytesAndLongTextsWhole) {
    Channel(0).logLevel = 2;
    const char gbk[] = "\xca\xd5\xb5\xbd\n";
    LogError(0, "%s", gbk);
    EXPECT_EQ(sink_.Err(), gbk);
    // With the brackets 5002 bytes must arrive, which a smaller fixed format buffer would cut
    // short.
    std::string longText(5000, 'a');
    LogInfo(0, "[%s]", longText.c_str());
    EXPECT_EQ(sink_.Out(), "[" + longText + "]");
}

TEST_F(EngineLog, ErrorStreamWritesWithoutGate) {
    // Takes no channel, and no level is raised here first.
    WriteErrorStream("#ERROR: timeout\n\n");
    EXPECT_EQ(sink_.Err(), "#ERROR: timeout\n\n");
    EXPECT_EQ(sink_.Out(), "");
}

TEST_F(EngineLog, DefaultSinkWritesTheProcessStreams) {
    // A null sink selects the default one, which writes to stdout and stderr.
    SetLogSink(nullptr);
    Channel(0).logLevel = 2;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    LogInfo(0, "progress %d%%\r", 50);
    LogError(0, "\n#Error: %s\n", "x");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "progress 50%\r");
    EXPECT_EQ(err, "\n#Error: x\n");
    EXPECT_EQ(sink_.Out(), "");  // nothing reached the sink that was set aside
    EXPECT_EQ(sink_.Err(), "");
    // Installing a sink again takes the text away from the process streams.
    SetLogSink(&sink_);
    ::testing::internal::CaptureStdout();
    LogInfo(0, "again\r");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sink_.Out(), "again\r");
}

}  // namespace
}  // namespace fennwick::testing
