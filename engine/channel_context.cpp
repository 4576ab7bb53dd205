#include "engine/channel_context.h"

#include <cstring>

namespace fennwick {

namespace {
ChannelContext channelTable[kChannelCount];  // zero-initialised: every port closed (handle 0)
}

ChannelContext& Channel(int channel) { return channelTable[channel]; }

void ResetChannelsForTesting() { std::memset(channelTable, 0, sizeof channelTable); }

}  // namespace fennwick
