#include "engine/cancellation.h"

#include <algorithm>
#include <atomic>

#include "common/clock.h"
#include "engine/channel_context.h"

namespace fennwick {

namespace {

constexpr uint32_t kPauseSliceMs = 10;

std::atomic<bool> cancelRequested[kChannelCount];
std::atomic<int> cancelReasons[kChannelCount];  // 0 while no request stands
// Set by CancelledRecovery; only the channel's worker thread reads and writes it.
std::atomic<bool> recovering[kChannelCount];

}  // namespace

void RequestCancel(int channel, CancelReason reason) {
    if (!IsValidChannel(channel)) return;
    int none = 0;
    cancelReasons[channel].compare_exchange_strong(none, static_cast<int>(reason));
    cancelRequested[channel].store(true);
}

void ClearCancel(int channel) {
    if (!IsValidChannel(channel)) return;
    cancelRequested[channel].store(false);
    cancelReasons[channel].store(0);
}

CancelReason CancelReasonOf(int channel) {
    const int reason = IsValidChannel(channel) ? cancelReasons[channel].load() : 0;
    return reason == static_cast<int>(CancelReason::kModemSilent) ? CancelReason::kModemSilent : CancelReason::kStop;
}

bool CancelRequested(int channel) { return IsValidChannel(channel) && cancelRequested[channel].load(); }

bool WaitCancelled(int channel) { return CancelRequested(channel) && !recovering[channel].load(); }

bool PauseUnlessCancelled(int channel, uint32_t milliseconds) {
    return CurrentClock().Pause(milliseconds, kPauseSliceMs, [channel] { return !CancelRequested(channel); });
}

CancelledRecovery::CancelledRecovery(int channel) : channel_(channel) {
    if (!CancelRequested(channel)) return;
    active_ = true;
    recovering[channel].store(true);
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
    recovering[channel_].store(false);
}

}  // namespace fennwick
