// Test support for the engine's channel table (engine/channel_context.h).
#pragma once

#include <cstring>

#include "engine/channel_context.h"

namespace fennwick {

// Zeroes all 16 channel records, as at process start, so that each test starts from a clean table.
inline void ResetChannelsForTesting() {
    for (int channel = 0; channel < kChannelCount; ++channel) {
        std::memset(&Channel(channel), 0, sizeof(ChannelContext));
    }
}

}  // namespace fennwick
