// Test support for the engine's channel table (engine/channel_context.h).
#pragma once

#include <cstring>

#include "engine/block_transfer.h"
#include "engine/channel_context.h"
#include "engine/mode_switching.h"

namespace fennwick {

// Zeroes all 16 channel records and sets every channel's limits back to their defaults, as at
// process start, so that each test starts from a clean table.
inline void ResetChannelsForTesting() {
    for (int channel = 0; channel < kChannelCount; ++channel) {
        std::memset(&Channel(channel), 0, sizeof(ChannelContext));
        SetPortSearchLimit(channel, 0);
        SetBlockIntervalLimit(channel, 0);
    }
}

}  // namespace fennwick
