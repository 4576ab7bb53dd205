#include "engine/channel_run.h"

#include "common/clock.h"
#include "engine/channel_context.h"

namespace fennwick {

// Made at its first use, so that code running before main (a static receiver's registration) may
// already use it.
ChannelRun& ChannelRunOf(int channel) {
    static ChannelRun table[kChannelCount];
    return table[channel];
}

ChannelRunScope::ChannelRunScope(int channel) : channel_(channel) {
    ChannelRun& run = ChannelRunOf(channel);
    run.recovery.store(RecoveryState::kNotRun);
    run.step = EngineStep::kNone;
    run.archive = -1;
    run.archiveCount = 0;
    run.archiveName.clear();
    run.report = UpdateReport{};
    run.report.startTick = CurrentClock().TickMs();
}

void ChannelRunScope::SetResult(int result) { ChannelRunOf(channel_).report.result = result; }

ChannelRunScope::~ChannelRunScope() {
    ChannelRun& run = ChannelRunOf(channel_);
    UpdateReport& report = run.report;
    report.endTick = CurrentClock().TickMs();
    report.recovery = run.recovery.load();
    report.cancelled = run.cancelRequested.load();
    std::lock_guard lock(run.reportMutex);
    run.lastReport = report;
}

void BeginStep(int channel, EngineStep step, int archive, const char* archiveName) {
    ChannelRun& run = ChannelRunOf(channel);
    run.step = step;
    run.archive = archive;
    run.archiveName = archive >= 0 && archiveName != nullptr ? archiveName : "";
    EngineEvents* events = run.events.load(std::memory_order_acquire);
    if (events == nullptr) return;
    events->OnStep(StepEvent{channel, step, archive, run.archiveCount, run.archiveName});
}

UpdateReport& RunReport(int channel) { return ChannelRunOf(channel).report; }

void SetChannelEvents(int channel, EngineEvents* events) {
    if (IsValidChannel(channel)) ChannelRunOf(channel).events.store(events, std::memory_order_release);
}

EngineEvents* ChannelEvents(int channel) {
    return IsValidChannel(channel) ? ChannelRunOf(channel).events.load(std::memory_order_acquire) : nullptr;
}

UpdateReport LastUpdateReport(int channel) {
    if (!IsValidChannel(channel)) return UpdateReport{};
    ChannelRun& run = ChannelRunOf(channel);
    std::lock_guard lock(run.reportMutex);
    return run.lastReport;
}

}  // namespace fennwick
