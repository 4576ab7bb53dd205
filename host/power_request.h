// PowerRequest: while the object lives, the system stays awake (no idle sleep) and, given the
// program's main window, the end of the session is refused with a reason the user sees. For a run
// that must not be cut half-way: an update of the modem's flash.
//
// The system calls go through a small table (PowerCalls), so that tests can watch them; the
// program uses SystemPowerCalls(). On Windows: SetThreadExecutionState(ES_CONTINUOUS |
// ES_SYSTEM_REQUIRED) while alive, the thread's earlier state given back at the end; with a
// window, ShutdownBlockReasonCreate / ShutdownBlockReasonDestroy. Elsewhere the table is empty and
// the object does nothing.
//
// Threads: the execution state belongs to the calling thread, and the block reason may only be set
// by the thread that made the window. So an object is made and destroyed on one thread, the
// window's own when a window is given. A program that ends (also through std::_Exit) loses both
// with its thread and its window; nothing outlives the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fennwick {

// Execution-state flags of the Windows call (ES_CONTINUOUS, ES_SYSTEM_REQUIRED).
inline constexpr uint32_t kExecutionContinuous = 0x80000000u;
inline constexpr uint32_t kExecutionSystemRequired = 0x00000001u;

// The system calls of a power request. An empty function: the platform has no such call.
struct PowerCalls {
    // Sets the calling thread's execution state; returns the state before, 0 on failure.
    std::function<uint32_t(uint32_t flags)> setExecutionState;
    // Refuses the end of the session for window (an HWND) with reason (UTF-8); true on success.
    std::function<bool(void* window, const std::string& reason)> blockSessionEnd;
    // Takes the refusal of window back; true on success.
    std::function<bool(void* window)> unblockSessionEnd;
};

// The platform's calls (Windows: the real ones; elsewhere an empty table).
const PowerCalls& SystemPowerCalls();

class PowerRequest {
public:
    // Without a window (nullptr) only the system is kept awake: what a console program can do.
    explicit PowerRequest(void* window = nullptr, std::string_view reason = {},
                          const PowerCalls& calls = SystemPowerCalls());
    // Gives back what the constructor took: the block reason, then the thread's earlier state.
    ~PowerRequest();
    PowerRequest(const PowerRequest&) = delete;
    PowerRequest& operator=(const PowerRequest&) = delete;

    // The system accepted the request to stay awake.
    bool KeepsAwake() const { return keepsAwake_; }
    // The end of the session is refused with the reason.
    bool BlocksSessionEnd() const { return blocksSessionEnd_; }

private:
    const PowerCalls& calls_;
    void* window_;
    uint32_t earlierState_ = 0;
    bool keepsAwake_ = false;
    bool blocksSessionEnd_ = false;
};

}  // namespace fennwick
