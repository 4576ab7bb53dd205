#include "engine/channel_context.h"

namespace fennwick {

namespace {
ChannelContext channelTable[kChannelCount];  // zero-initialised: every port closed (handle 0)
}

ChannelContext& Channel(int channel) { return channelTable[channel]; }

}  // namespace fennwick
