#include "engine/cancellation.h"

#include <atomic>

#include "engine/channel_context.h"

namespace fennwick {

namespace {
std::atomic<bool> cancelRequested[kChannelCount];
}

void RequestCancel(int channel) {
    if (IsValidChannel(channel)) cancelRequested[channel].store(true);
}

void ClearCancel(int channel) {
    if (IsValidChannel(channel)) cancelRequested[channel].store(false);
}

bool CancelRequested(int channel) { return IsValidChannel(channel) && cancelRequested[channel].load(); }

}  // namespace fennwick
