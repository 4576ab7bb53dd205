// The detection loop against scripted device services: search, searching display, ready display,
// the fallback, and a pause that takes effect only between steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/form/detection_loop.h"
#include "app/form/form_texts.h"
#include "app/form/form_view.h"
#include "tests/app/form/app_fakes.h"

namespace fennwick {
namespace {

using testing::AppFixture;

const std::vector<std::string> kSearchingDisplay = {"picture 0 4", "text 1190 Kein Ger\xc3\xa4t",
                                                    "text 1193 Suche...", "enable 1191 0"};

class DetectionLoopTest : public AppFixture {
protected:
    DetectionLoopTest() {
        document.SetPortNumber(0, 0);
        CreateView();
    }
    // The log from the loop's start on (StartDetection logs nothing itself).
    std::vector<std::string> LoopLog() const { return log.Entries(); }
    static std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }
};

TEST_F(DetectionLoopTest, NoModemShowsSearchingEveryFifthAttempt) {
    device.blockAtFind = {11};
    view->StartDetection(0);
    ASSERT_TRUE(log.WaitForCount("find-blocked", 1));

    std::vector<std::string> expected = {"enable 1191 0", "enable 1194 1", "open 0"};
    for (int n = 1; n <= 10; ++n) {
        expected.push_back("find " + std::to_string(n));
        if (n % 5 == 0) expected.insert(expected.end(), kSearchingDisplay.begin(), kSearchingDisplay.end());
    }
    expected.push_back("find 11");
    expected.push_back("find-blocked");
    EXPECT_EQ(LoopLog(), expected);
    EXPECT_EQ(document.PortNumber(0), 0);
    EXPECT_EQ(controls.Text(kIdPortField), "<unset>");  // ShowPort is reached only with a port
    // StartDetection's 100 ms, ten searches of 1000 ms, two searching displays of 100 ms.
    EXPECT_EQ(clock.SleptMs(), 100u + 10 * 1000 + 2 * 100);
}

struct FoundCase {
    const char* version;
    bool ready;
};

class DetectionFoundTest : public DetectionLoopTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(DetectionFoundTest, ModemFoundEnablesUpdateAndShowsPortAndState) {
    const FoundCase& c = GetParam();
    device.findPort = [](int n) { return n < 3 ? 0 : 7; };
    device.identity = [](int) { return 1; };
    device.identityVersions = {c.version};
    device.blockAtFind = {4};
    view->StartDetection(0);
    ASSERT_TRUE(log.WaitForCount("find-blocked", 1));

    const std::string v = c.version;
    const std::vector<std::string> expected = {
        "enable 1191 0", "enable 1194 1", "open 0", "find 1", "find 2", "find 3", "open 7",
        "identity 1", "enable 1191 1", "text 1189 COM7", "text 5000 " + v, "text 1190 " + v,
        std::string("text 1193 ") + (c.ready ? kReadyText : "Suche..."),
        c.ready ? "picture 0 0" : "picture 0 4", "find 4", "find-blocked"};
    EXPECT_EQ(LoopLog(), expected);
    EXPECT_EQ(controls.Enabled(kIdUpdateButton), 1);
    EXPECT_EQ(document.PortNumber(0), 7);  // the blocked search has not stored its result yet
}

INSTANTIATE_TEST_SUITE_P(Versions, DetectionFoundTest,
                         ::testing::Values(FoundCase{"PLV_AT_BX470CAT14_V1.0.7", true},
                                           FoundCase{"SOMETHING_ELSE", true},
                                           FoundCase{"NULL", false}, FoundCase{"", false},
                                           FoundCase{"Kein Ger\xc3\xa4t", false}));

TEST_F(DetectionLoopTest, PortFoundOnTheFifthAttemptStillFlashesSearching) {
    device.findPort = [](int n) { return n < 5 ? 0 : 9; };
    device.identity = [](int) { return 1; };
    device.identityVersions = {"PLV_AT_BX470CAT14_V1.0.7"};
    device.blockAtFind = {6};
    view->StartDetection(0);
    ASSERT_TRUE(log.WaitForCount("find-blocked", 1));
    const auto expected = Concat({{"enable 1191 0", "enable 1194 1", "open 0", "find 1", "find 2",
                                   "find 3", "find 4", "find 5"},
                                  kSearchingDisplay,
                                  {"open 9", "identity 1", "enable 1191 1", "text 1189 COM9"}});
    const auto actual = LoopLog();
    ASSERT_GE(actual.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(actual.begin(), actual.begin() + expected.size()), expected);
}

struct SilentCase {
    const char* name;
    int fallbackPort;
    bool openSucceeds;
    bool secondAnswer;
};

class DetectionSilentTest : public DetectionLoopTest,
                            public ::testing::WithParamInterface<SilentCase> {};

TEST_P(DetectionSilentTest, SilentModemRunsTheFallbackAndKeepsTheButton) {
    const SilentCase& c = GetParam();
    document.SetFirmwareText(0, "fw");
    document.SetVersionSlot5("x");
    document.SetSoftwareVersion("PLV_AT_BX470CAT14_V1.0.7");
    device.findPort = [](int) { return 6; };
    device.identity = [&c](int n) { return n == 2 && c.secondAnswer ? 1 : 0; };
    device.fallback = [&c](int& field) { field = c.fallbackPort; };
    device.open = [&c](int port) { return port == 6 || c.openSucceeds ? 1 : 0; };
    device.blockAtFind = {2};
    view->StartDetection(0);
    ASSERT_TRUE(log.WaitForCount("find-blocked", 1));

    const std::string port = "text 1189 COM" + std::to_string(c.fallbackPort);
    std::vector<std::string> expected = {"enable 1191 0", "enable 1194 1", "open 0", "find 1",
                                         "open 6", "identity 1", "fallback", port,
                                         "open " + std::to_string(c.fallbackPort)};
    if (c.openSucceeds) {
        expected.push_back("identity 2");
        if (c.secondAnswer) expected.push_back("enable 1191 1");
    }
    const std::vector<std::string> tail = {port, "text 5000 PLV_AT_BX470CAT14_V1.0.7",
                                           "text 1190 PLV_AT_BX470CAT14_V1.0.7",
                                           std::string("text 1193 ") + kReadyText, "picture 0 0",
                                           "find 2", "find-blocked"};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(LoopLog(), expected);
    if (!c.openSucceeds) {
        EXPECT_EQ(document.deviceStatus[0].load(), kDeviceNoAnswer);
        EXPECT_EQ(document.FirmwareText(0), "No Phone");
        EXPECT_EQ(document.VersionSlot5(), "No Phone");
    } else {
        EXPECT_EQ(document.FirmwareText(0), "fw");
        EXPECT_EQ(document.VersionSlot5(), "x");
    }
    // The button is enabled only by an answer; a silent modem leaves it as it was.
    EXPECT_EQ(controls.Enabled(kIdUpdateButton), c.secondAnswer ? 1 : 0);
    // One search, two waits of 1000 ms after the probes when the second read answered, else one.
    EXPECT_EQ(clock.SleptMs(), 100u + 1000 + (c.secondAnswer ? 2000 : 1000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionSilentTest,
    ::testing::Values(SilentCase{"answers", 4, true, true}, SilentCase{"silent", 4, true, false},
                      SilentCase{"no_open", 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectionLoopTest, PauseTakesEffectOnlyBetweenStepsAndResumeGoesOn) {
    device.blockAtFind = {3, 5};
    view->StartDetection(0);
    ASSERT_TRUE(log.WaitForCount("find-blocked", 1));
    DetectionLoop* loop = view->Detection(0);
    ASSERT_NE(loop, nullptr);

    // Asked while the loop is inside a port search: no pause yet, and asking does not wait.
    loop->RequestPause();
    EXPECT_FALSE(loop->IsPaused());
    device.ReleaseFind(3);
    ASSERT_TRUE(loop->WaitUntilPaused());
    EXPECT_TRUE(loop->IsPaused());
    const auto atPause = log.Entries();
    EXPECT_EQ(atPause.back(), "find-blocked");  // nothing after the search it was in
    const uint64_t sleptAtPause = clock.SleptMs();
    // A running loop would search (and sleep) again within microseconds.
    EXPECT_FALSE(log.WaitFor([&](const auto& e) { return e.size() > atPause.size(); },
                             std::chrono::milliseconds(100)));
    EXPECT_EQ(clock.SleptMs(), sleptAtPause);

    loop->Resume();
    ASSERT_TRUE(log.WaitForCount("find 4", 1));
    ASSERT_TRUE(log.WaitForCount("find-blocked", 2));
    EXPECT_FALSE(loop->IsPaused());
    EXPECT_EQ(device.Finds(), 5);
}

TEST_F(DetectionLoopTest, WaitUntilPausedWithoutARequestReturnsAtOnce) {
    device.blockAtFind = {1};
    view->StartDetection(0);
    ASSERT_TRUE(log.WaitForCount("find-blocked", 1));
    EXPECT_FALSE(view->Detection(0)->WaitUntilPaused());
}

TEST_F(DetectionLoopTest, DestroyingTheViewStopsAPausedLoopAndReleasesAWaiter) {
    device.blockAtFind = {2};
    view->StartDetection(0);
    ASSERT_TRUE(log.WaitForCount("find-blocked", 1));
    DetectionLoop* loop = view->Detection(0);
    loop->RequestPause();
    device.ReleaseFind(2);
    ASSERT_TRUE(loop->WaitUntilPaused());
    // Must return although the loop is paused: the view's end stops and joins every loop thread.
    DestroyView();
}

TEST_F(DetectionLoopTest, NoSearchWhileTheChannelIsDownloading) {
    document.downloading[0] = 1;
    device.blockAtFind = {1};
    view->StartDetection(0);
    ASSERT_TRUE(log.WaitForCount("open 0", 1));
    // Let the loop wait through more than 5 s of (virtual) time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clock.SleptMs() < 10'000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GE(clock.SleptMs(), 10'000u);
    EXPECT_EQ(device.Finds(), 0);
    // It searches once the flag is clear.
    document.downloading[0] = 0;
    EXPECT_TRUE(log.WaitForCount("find-blocked", 1));
}

}  // namespace
}  // namespace fennwick
