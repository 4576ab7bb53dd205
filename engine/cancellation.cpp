#include "engine/cancellation.h"

#include <algorithm>
#include <atomic>

#include "common/clock.h"
#include "engine/channel_context.h"
#include "engine/channel_run.h"

namespace fennwick {

namespace {

constexpr uint32_t kPauseSliceMs = 10;

}  // namespace

void RequestCancel(int channel, CancelReason reason) {
    if (!IsValidChannel(channel)) return;
    ChannelRun& run = ChannelRunOf(channel);
    int none = 0;
    run.cancelReason.compare_exchange_strong(none, static_cast<int>(reason));
    run.cancelRequested.store(true);
}

void ClearCancel(int channel) {
    if (!IsValidChannel(channel)) return;
    ChannelRun& run = ChannelRunOf(channel);
    run.cancelRequested.store(false);
    run.cancelReason.store(0);
}

CancelReason CancelReasonOf(int channel) {
    const int reason = IsValidChannel(channel) ? ChannelRunOf(channel).cancelReason.load() : 0;
    return reason == static_cast<int>(CancelReason::kModemSilent) ? CancelReason::kModemSilent : CancelReason::kStop;
}

bool CancelRequested(int channel) { return IsValidChannel(channel) && ChannelRunOf(channel).cancelRequested.load(); }

bool WaitCancelled(int channel) { return CancelRequested(channel) && !ChannelRunOf(channel).recovering.load(); }

bool PauseUnlessCancelled(int channel, uint32_t milliseconds) {
    return CurrentClock().Pause(milliseconds, kPauseSliceMs, [channel] { return !CancelRequested(channel); });
}

CancelledRecovery::CancelledRecovery(int channel) : channel_(channel) {
    if (!CancelRequested(channel)) return;
    active_ = true;
    ChannelRunOf(channel).recovering.store(true);
    ChannelContext& context = Channel(channel);
    savedLimit_ = context.commandTimeLimit;
    context.commandTimeLimit = std::min(context.commandTimeLimit, kCancelledRecoveryLimitSeconds);
}

void CancelledRecovery::ShortenAgain() {
    if (!active_) return;
    ChannelContext& context = Channel(channel_);
    savedLimit_ = context.commandTimeLimit;  // the reopened port's own limit comes back at the end
    context.commandTimeLimit = std::min(context.commandTimeLimit, kCancelledRecoveryLimitSeconds);
}

CancelledRecovery::~CancelledRecovery() {
    if (!active_) return;
    Channel(channel_).commandTimeLimit = savedLimit_;
    ChannelRunOf(channel_).recovering.store(false);
}

}  // namespace fennwick
