// The state of a channel's run, one record per channel beside its ChannelContext: what other
// threads ask of the run (cancellation), what a front end sets up for it (receivers, limits, the
// rejection log's file), what the run tells while it goes (status texts, signs of life, the step
// it is in) and the report it builds. The table lives for the whole process; ChannelRunScope binds
// one UpdateFirmware to its channel's record.
//
// Fields marked "any thread" are atomic (or under the record's mutex) as the accessors of
// cancellation.h, notifications.h, log.h, modem_progress.h, rejection_log.h and update_report.h
// promise; the rest belongs to the channel's worker thread while a run goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/log.h"
#include "engine/notifications.h"
#include "engine/update_report.h"

namespace fennwick {

struct ChannelRun {
    // ---- Any thread ----
    std::atomic<bool> cancelRequested{false};
    std::atomic<int> cancelReason{0};  // 0 while no request stands, else a CancelReason
    std::atomic<RecoveryState> recovery{RecoveryState::kNotRun};
    std::atomic<uint32_t> portSearchLimitMs{0};     // 0: kDefaultPortSearchLimitMs
    std::atomic<uint32_t> blockIntervalLimitMs{0};  // 0: kDefaultBlockIntervalLimitMs
    std::atomic<LogSink*> logSink{nullptr};
    std::atomic<NotificationReceiver*> receiver{nullptr};
    std::atomic<EngineEvents*> events{nullptr};
    std::atomic<uint64_t> modemProgress{0};

    // ---- The channel's worker thread ----
    // Set by CancelledRecovery (atomic, as a test may look at it from another thread).
    std::atomic<bool> recovering{false};
    // The texts of the last status and progress posts; a posted message points into them.
    char statusText[kNotificationTextSize] = {};
    char progressText[kNotificationTextSize] = {};
    // The step the run is in, with its archive (-1 none), the list's archive count and the name.
    EngineStep step = EngineStep::kNone;
    int archive = -1;
    int archiveCount = 0;
    std::string archiveName;
    // The report of the run in progress; published by ChannelRunScope at its end.
    UpdateReport report;

    // ---- Under namesMutex (any thread) ----
    std::mutex namesMutex;
    std::string rejectionLogFile;      // "" = "log<channel>.txt", made anew by each download
    bool rejectionLogStarted = false;  // the run's file was created by an earlier download

    // ---- Under reportMutex (any thread) ----
    std::mutex reportMutex;
    UpdateReport lastReport;
};

// The channel's record; channel must be 0..15 (see IsValidChannel).
ChannelRun& ChannelRunOf(int channel);

// Binds one UpdateFirmware to its channel. At its making it clears what a run must start
// without (the recovery state, the step, the report) and notes the start tick; a cancellation
// that stands already is kept (a front end may ask before the run begins; ClearCancel withdraws
// it). At its end it completes the report (result, end tick, recovery state, cancellation) and
// publishes it for LastUpdateReport. Made on the channel's worker thread; channel must be valid.
class ChannelRunScope {
public:
    explicit ChannelRunScope(int channel);
    ~ChannelRunScope();
    ChannelRunScope(const ChannelRunScope&) = delete;
    ChannelRunScope& operator=(const ChannelRunScope&) = delete;
    // The run's result, as UpdateFirmware returns it.
    void SetResult(int result);

private:
    int channel_;
};

// ---- For the engine's own code paths (the channel's worker thread) ----

// Enters a step: notes it in the record and calls the channel's EngineEvents, if any. archive is
// the step's archive (-1 for a step of the whole run); name its display name.
void BeginStep(int channel, EngineStep step, int archive = -1, const char* archiveName = nullptr);
// The report of the run in progress (outside a run, what the next ChannelRunScope clears).
// Channel must be valid.
UpdateReport& RunReport(int channel);

}  // namespace fennwick
