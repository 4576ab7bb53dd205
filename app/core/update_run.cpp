#include "app/core/update_run.h"

#include <algorithm>

#include "engine/cancellation.h"

namespace fennwick {

EngineChannels::EngineChannels(int first, int count) : first_(first), count_(count) {
    for (int k = 0; k < count; ++k) free_.push_back(first + k);
}

int EngineChannels::Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    const int channel = free_.front();
    free_.erase(free_.begin());
    return channel;
}

void EngineChannels::Give(int channel) {
    {
        std::lock_guard lock(mutex_);
        free_.push_back(channel);
        std::sort(free_.begin(), free_.end());
    }
    changed_.notify_one();
}

void UpdateRun::StopAll() {
    stopped_.store(true);
    for (int channel = channels_.First(); channel < channels_.First() + channels_.Count(); ++channel)
        RequestCancel(channel);
}

void UpdateRun::Finish() {
    for (int channel = channels_.First(); channel < channels_.First() + channels_.Count(); ++channel)
        ClearCancel(channel);
}

}  // namespace fennwick
