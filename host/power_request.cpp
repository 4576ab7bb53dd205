#include "host/power_request.h"

namespace fennwick {

PowerRequest::PowerRequest(void* window, std::string_view reason, const PowerCalls& calls)
    : calls_(calls), window_(window) {
    if (calls_.setExecutionState) {
        earlierState_ = calls_.setExecutionState(kExecutionContinuous | kExecutionSystemRequired);
        keepsAwake_ = earlierState_ != 0;
    }
    if (window_ != nullptr && calls_.blockSessionEnd) {
        blocksSessionEnd_ = calls_.blockSessionEnd(window_, std::string(reason));
    }
}

PowerRequest::~PowerRequest() {
    if (blocksSessionEnd_ && calls_.unblockSessionEnd) calls_.unblockSessionEnd(window_);
    if (keepsAwake_) {
        // A state that was continuous before (an outer request of this thread) is given back as
        // it was; otherwise the continuous state is cleared.
        const uint32_t restored =
            (earlierState_ & kExecutionContinuous) != 0 ? earlierState_ : kExecutionContinuous;
        calls_.setExecutionState(restored);
    }
}

}  // namespace fennwick
