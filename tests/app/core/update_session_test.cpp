// The update session's decisions, from tables: when a modem is asked again who it is, the verdict
// on what it said, the class of the engine's result and of the modem's return.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/update_run.h"
#include "app/core/update_session.h"
#include "common/clock.h"
#include "engine/cancellation.h"
#include "engine/update_sequence.h"

namespace fennwick {
namespace {

constexpr const char* kAllowed = "PLV_AT_BX470CAT14_V1.2";
constexpr const char* kImei = "356789012345678";

IdentityRead Read(bool answered, const char* version, const char* imei) {
    IdentityRead read;
    read.answered = answered;
    read.identity = {version, imei};
    return read;
}

TEST(UpdateSessionDecisions, AModemIsAskedAgainUntilItGivesVersionAndImeiOrTheAttemptsAreUsed) {
    struct Row {
        int attempt;
        IdentityRead last;
        bool again;
    };
    const Row rows[] = {
        {1, Read(false, "", ""), true},
        {2, Read(false, "", ""), true},
        {kIdentityAttempts, Read(false, "", ""), false},
        {1, Read(true, kAllowed, ""), true},         // no IMEI: the reply window of one query was missed
        {1, Read(true, "", kImei), true},            // no version yet: a modem still starting up
        {1, Read(true, kAllowed, kImei), false},
        {1, Read(true, "OTHER_FAMILY", kImei), false},  // a refused version is a verdict, not asked again
        {kIdentityAttempts, Read(true, "", kImei), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("attempt " + std::to_string(row.attempt) + " answered " + std::to_string(row.last.answered) +
                     " version '" + row.last.identity.softwareVersion + "' imei '" + row.last.identity.imei + "'");
        EXPECT_EQ(IdentityNeedsAnotherTry(row.attempt, row.last), row.again);
    }
}

TEST(UpdateSessionDecisions, TheVerdictOnAnIdentityNamesWhyTheUpdateDoesNotGoOn) {
    struct Row {
        IdentityRead read;
        std::optional<RefusalReason> verdict;
    };
    const Row rows[] = {
        {Read(false, "", ""), RefusalReason::kNoAnswer},
        {Read(true, kAllowed, ""), RefusalReason::kNoAnswer},  // modems are told apart by their IMEI
        {Read(true, "", kImei), RefusalReason::kNoVersion},
        {Read(true, "OTHER_FAMILY_V9", kImei), RefusalReason::kVersionRefused},
        {Read(true, kAllowed, kImei), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("version '" + row.read.identity.softwareVersion + "' imei '" + row.read.identity.imei + "'");
        EXPECT_EQ(IdentityVerdict(row.read), row.verdict);
    }
}

TEST(UpdateSessionDecisions, TheEngineResultGivesTheResultClass) {
    struct Row {
        int engine;
        bool loadRefused, stopped;
        ResultClass result;
    };
    const Row rows[] = {
        {kUpdatePassed, false, false, ResultClass::kPassed},
        {kUpdatePassed, false, true, ResultClass::kPassed},  // a stop that came too late cut nothing
        {kUpdatePortOpenFailed, false, false, ResultClass::kPortOpenFailed},
        {kUpdateFileOpenFailed, false, false, ResultClass::kFileOpenFailed},
        {kUpdateCommandRefused, false, false, ResultClass::kCommandRefused},
        {kUpdateTransferFailed, false, false, ResultClass::kTransferFailed},
        {kUpdateTransferFailed, true, false, ResultClass::kCommandRefused},  // the load refused before any block
        {kUpdatePortLost, false, false, ResultClass::kPortLost},
        {kUpdateTransferFailed, false, true, ResultClass::kStopped},
        {kUpdateCommandRefused, false, true, ResultClass::kStopped},
        {3, false, false, ResultClass::kEngineOther},
        {-1, false, false, ResultClass::kEngineOther},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("engine " + std::to_string(row.engine) + " load refused " + std::to_string(row.loadRefused) +
                     " stopped " + std::to_string(row.stopped));
        EXPECT_EQ(ClassifyEngineResult(row.engine, row.loadRefused, row.stopped), row.result);
    }
}

TEST(UpdateSessionDecisions, AfterAPassedEngineOnlyTheSameModemBackCountsAsPassed) {
    EXPECT_EQ(ClassifyComeBack(true, kImei, kImei), ResultClass::kPassed);
    EXPECT_EQ(ClassifyComeBack(true, kImei, "356789012345679"), ResultClass::kOtherModemBack);
    EXPECT_EQ(ClassifyComeBack(false, kImei, ""), ResultClass::kNotBack);
    EXPECT_EQ(ClassifyComeBack(false, kImei, kImei), ResultClass::kNotBack);
}

TEST(UpdateSessionDecisions, TheEngineIsGivenTheComNameOfThePort) {
    EXPECT_EQ(ModemPortName(5), "COM5");
    EXPECT_EQ(ModemPortName(41), "COM41");
    EXPECT_EQ(ModemPortName(0), "NULL");
}

TEST(UpdateSessionReport, NormalModeIsWhatTheRecoveryFound) {
    SessionReport report;
    EXPECT_FALSE(report.ReturnedToNormalMode());
    report.recovery = RecoveryState::kModemMode;
    EXPECT_TRUE(report.ReturnedToNormalMode());
    report.recovery = RecoveryState::kFailed;
    EXPECT_FALSE(report.ReturnedToNormalMode());
    report.recovery = RecoveryState::kPortNotFound;
    EXPECT_FALSE(report.ReturnedToNormalMode());
}

// The wait for the modem's return looks once a second until its limit, and a stop ends it after
// the look it follows. On a virtual clock: the pauses cost nothing.
TEST(UpdateSessionComeBack, LooksOnceASecondUntilTheLimitOrTheStop) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    int looks = 0;
    FunctionModemPorts nowhere([&looks] {
        ++looks;
        return 0;  // the modem is not there
    });
    EXPECT_EQ(WaitForComeBack(nowhere, 5000, nullptr).portNumber, 0);
    EXPECT_EQ(looks, 6);  // at 0, 1, ..., 5 s
    looks = 0;
    EXPECT_EQ(WaitForComeBack(nowhere, 60000, [&looks] { return looks >= 2; }).portNumber, 0);
    EXPECT_EQ(looks, 2);
}

// A ninth modem of a run waits for a channel; the run is stopped meanwhile. When a channel comes
// free, the session binds it and must keep the stop: its engine never starts.
TEST(UpdateSessionStop, AStopWhileWaitingForAChannelStandsWhenTheChannelIsBound) {
    UpdateRun run;
    std::vector<int> taken;
    for (int k = 0; k < EngineChannels::kCount; ++k) taken.push_back(run.Channels().Take());
    run.StopAll();
    SessionReport report;
    bool cancelStood = false;
    std::thread ninth([&] {
        const int channel = run.Channels().Take();  // waits for the Give below
        SessionSettings settings;
        settings.channel = channel;
        settings.stopRequested = [&run] { return run.Stopped(); };
        SessionObserver observer;
        UpdateSession session(std::make_shared<FunctionModemPorts>([] { return 0; }));
        report = session.Update(0, settings, observer);
        cancelStood = CancelRequested(channel);
        run.Channels().Give(channel);
    });
    run.Channels().Give(taken.front());
    ninth.join();
    EXPECT_EQ(report.result, ResultClass::kStopped);
    EXPECT_EQ(report.engineResult, -1);  // the engine did not run
    EXPECT_TRUE(cancelStood);
    run.Finish();
    for (size_t k = 1; k < taken.size(); ++k) run.Channels().Give(taken[k]);
}

}  // namespace
}  // namespace fennwick
