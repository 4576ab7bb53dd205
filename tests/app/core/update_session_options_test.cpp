// The session's options for a front end that keeps ways of its own (the form): its own reading,
// retry rule, pause and verdict for the identity, a stop while Identify waits, its own engine
// call, and an update that ends with the engine instead of waiting for the modem's return.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/update_session.h"
#include "common/clock.h"
#include "engine/cancellation.h"
#include "engine/channel_run.h"
#include "engine/mode_switching.h"
#include "engine/notifications.h"
#include "engine/update_sequence.h"

namespace fennwick {
namespace {

constexpr const char* kAllowed = "PLV_AT_BX470CAT14_V1.2";

// Every event as one line.
class RecordingObserver : public SessionObserver {
public:
    void OnSearching(const SearchingEvent&) override { events.push_back("searching"); }
    void OnReady(const ReadyEvent& e) override {
        events.push_back("ready " + std::to_string(e.portNumber) + " " + e.identity.softwareVersion);
    }
    void OnRefused(const RefusedEvent& e) override {
        events.push_back("refused " + std::to_string(static_cast<int>(e.reason)) + " " + e.identity.softwareVersion);
    }
    void OnStep(const SessionStep& s) override {
        events.push_back("step " + std::to_string(s.channel) + " " + (s.progress >= 0 ? std::to_string(s.progress) : s.name));
    }
    void OnWaiting(const WaitingEvent&) override { events.push_back("waiting"); }
    void OnFinished(const SessionReport& r) override {
        events.push_back("finished " + std::to_string(static_cast<int>(r.result)) + " " + std::to_string(r.engineResult));
    }
    std::vector<std::string> events;
};

// The form's way: the version only, once more after a second when it came empty, judged alone.
TEST(UpdateSessionOptions, IdentifyWithAFrontEndsReadingRetryPauseAndVerdict) {
    struct Row {
        const char* name;
        std::vector<std::string> versions;  // what each try reads
        int stopBeforeTry;                  // proceed() turns false before this try (0: never)
        bool mayGoOn;
        int tries;
        uint64_t pausedMs;
        std::vector<std::string> events;
    };
    const std::string refused = std::to_string(static_cast<int>(RefusalReason::kVersionRefused));
    const Row rows[] = {
        {"allowed at once", {kAllowed}, 0, true, 1, 0, {"searching", std::string("ready 7 ") + kAllowed}},
        {"empty, then allowed", {"", kAllowed}, 0, true, 2, 1000, {"searching", std::string("ready 7 ") + kAllowed}},
        {"empty twice", {"", ""}, 0, false, 2, 1000, {"searching", "refused " + refused + " "}},
        {"other family", {"OTHER_V1", kAllowed}, 0, false, 1, 0, {"searching", "refused " + refused + " OTHER_V1"}},
        {"stopped in the pause", {"", kAllowed}, 2, false, 1, 1000, {"searching"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualClock clock;
        ScopedClock scoped(clock);
        const uint64_t start = clock.NowMs();
        int tries = 0;
        IdentitySettings identity;
        identity.read = [&](int port) {
            EXPECT_EQ(port, 7);
            IdentityRead read;
            read.answered = true;
            read.identity.softwareVersion = row.versions[static_cast<size_t>(tries++)];
            return read;
        };
        identity.anotherTry = [](int attempt, const IdentityRead& last) {
            return attempt == 1 && last.identity.softwareVersion.empty();
        };
        identity.retryPauseMs = 1000;
        // Turns false once the pause before that try has begun.
        identity.proceed = [&] { return row.stopBeforeTry == 0 || tries + 1 < row.stopBeforeTry; };
        identity.verdict = [](const IdentityRead& last) -> std::optional<RefusalReason> {
            if (last.identity.softwareVersion.rfind("PLV_AT_BX470CAT14", 0) == 0) return std::nullopt;
            return RefusalReason::kVersionRefused;
        };
        RecordingObserver observer;
        UpdateSession session(std::make_shared<FunctionModemPorts>([] { return 7; }));
        EXPECT_EQ(session.Identify(7, identity, observer), row.mayGoOn);
        EXPECT_EQ(tries, row.tries);
        EXPECT_EQ(observer.events, row.events);
        // A stopped pause ends at its first slice.
        if (row.stopBeforeTry == 0) EXPECT_EQ(clock.NowMs() - start, row.pausedMs);
        else EXPECT_LT(clock.NowMs() - start, row.pausedMs);
    }
}

// The engine the front end passes runs on the session's channel with its messages as the
// session's steps; without the come-back wait a passed engine is the session's pass and the
// modem is not looked for again.
TEST(UpdateSessionOptions, AFrontEndsEngineAndAnUpdateWithoutTheComeBackWait) {
    struct Row {
        const char* name;
        int engineResult;
        bool waitForComeBack;
        std::vector<std::string> after;  // the events after the engine's steps
        int looks;                       // how often the modem was looked for
    };
    const std::string passed = std::to_string(static_cast<int>(ResultClass::kPassed));
    const std::string notBack = std::to_string(static_cast<int>(ResultClass::kNotBack));
    const std::string other = std::to_string(static_cast<int>(ResultClass::kEngineOther));
    const Row rows[] = {
        {"passed, no wait", kUpdatePassed, false, {"finished " + passed + " 1"}, 0},
        {"failed, no wait", 9, false, {"finished " + other + " 9"}, 0},
        {"passed, the wait", kUpdatePassed, true, {"waiting", "finished " + notBack + " 1"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualClock clock;
        ScopedClock scoped(clock);
        int looks = 0;
        UpdateSession session(std::make_shared<FunctionModemPorts>([&looks] {
            ++looks;
            return 0;
        }));
        SessionSettings settings;
        settings.channel = 0;
        settings.fileList = "a;b";
        settings.waitForComeBack = row.waitForComeBack;
        settings.followModem = false;
        std::string called;
        settings.runEngine = [&](int channel, const char* portName, const char* fileList) {
            called = std::to_string(channel) + " " + portName + " " + fileList;
            PostStatus(channel, "working");
            PostProgress(channel, 40);
            return row.engineResult;
        };
        RecordingObserver observer;
        const SessionReport report = session.Update(5, settings, observer);
        EXPECT_EQ(called, "0 COM5 a;b");
        std::vector<std::string> expected = {"step 0 working", "step 0 40"};
        expected.insert(expected.end(), row.after.begin(), row.after.end());
        EXPECT_EQ(observer.events, expected);
        EXPECT_EQ(report.engineResult, row.engineResult);
        EXPECT_EQ(looks, row.looks);
    }
}

// Keeps every message as one line.
class RecordingReceiver : public NotificationReceiver {
public:
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        std::string line = std::to_string(message) + " " + std::to_string(wParam) + " ";
        line += message == MSG_ENGINE_PROGRESS ? std::to_string(lParam) : std::string(reinterpret_cast<const char*>(lParam));
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};

// A front end that sets the channel's stop and port-search limit itself keeps them: the session
// neither clears nor resets them, and the engine is started with the stop standing (it is the
// engine's to honour); the receiver of typed steps it registered hears each step and is its
// channel's again afterwards. A session that owns them clears what was left and resets its limit.
// The engine's messages reach the front end's receiver as posted, and the observer as steps.
TEST(UpdateSessionOptions, TheFrontEndsChannelSettingsStayAndItsReceiverHearsTheEngine) {
    struct Row {
        const char* name;
        bool own;
        uint32_t limitDuring, limitAfter;
        bool stop;  // during the engine and after the session
        bool frontEndSteps;  // the front end's step receiver hears the step and stays registered
    };
    const Row rows[] = {
        {"the front end's", false, 10000, 10000, true, true},
        // The session's own: what an earlier run left goes, its own limit (0: the default) is reset.
        {"the session's", true, kDefaultPortSearchLimitMs, kDefaultPortSearchLimitMs, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualClock clock;
        ScopedClock scoped(clock);
        SetPortSearchLimit(0, 10000);
        RequestCancel(0);
        SessionSettings settings;
        settings.channel = 0;
        settings.comeBackLimitMs = 0;
        settings.waitForComeBack = false;
        settings.followModem = false;
        settings.ownChannelSettings = row.own;
        RecordingReceiver front;
        settings.forwardMessages = &front;
        struct FrontEndSteps : EngineEvents {
            void OnStep(const StepEvent& event) override { steps.push_back(event.step); }
            std::vector<EngineStep> steps;
        } frontSteps;
        SetChannelEvents(0, &frontSteps);
        bool ran = false;
        uint32_t limitDuring = 0;
        bool stopDuring = false;
        settings.runEngine = [&](int channel, const char*, const char*) {
            ran = true;
            limitDuring = PortSearchLimit(channel);
            stopDuring = CancelRequested(channel);
            BeginStep(channel, EngineStep::kProgram);
            PostStatus(channel, "working");
            PostProgress(channel, 40);
            return kUpdatePassed;
        };
        RecordingObserver observer;
        UpdateSession session(std::make_shared<FunctionModemPorts>([] { return 0; }));
        session.Update(5, settings, observer);
        ASSERT_TRUE(ran);
        EXPECT_EQ(limitDuring, row.limitDuring);
        EXPECT_EQ(stopDuring, row.stop);
        EXPECT_EQ(front.lines, (std::vector<std::string>{
                                       std::to_string(MSG_ENGINE_STATUS) + " 0 working",
                                       std::to_string(MSG_ENGINE_PROGRESS) + " 0 40",
                                       std::to_string(MSG_ENGINE_PROGRESS_TEXT) + " 0 40/100"}));
        ASSERT_GE(observer.events.size(), 2u);
        EXPECT_EQ(observer.events[0], "step 0 working");
        EXPECT_EQ(observer.events[1], "step 0 40");
        EXPECT_EQ(PortSearchLimit(0), row.limitAfter);
        EXPECT_EQ(CancelRequested(0), row.stop);
        EXPECT_EQ(frontSteps.steps, row.frontEndSteps ? std::vector<EngineStep>{EngineStep::kProgram} : std::vector<EngineStep>{});
        EXPECT_EQ(ChannelEvents(0), row.frontEndSteps ? &frontSteps : nullptr);
        SetChannelEvents(0, nullptr);
        ClearCancel(0);
        SetPortSearchLimit(0, 0);
    }
}

}  // namespace
}  // namespace fennwick
