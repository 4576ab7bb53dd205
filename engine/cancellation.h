// A request from another thread (Ctrl-C, a front end's own bound on a silent modem) to end the
// update running on a channel. The engine looks at it in each of its waits (every 10 ms read, every
// pause) and ends that wait as a failure of the step it belongs to, so the update takes its normal
// failure path: the modem is left in the best state the engine can reach, and the caller gets the
// engine's result. Safe to call from any thread.
#pragma once

#include <cstdint>

#include "common/waits.h"

namespace fennwick {

// Why an update is asked to end. After a stop (a person's Ctrl-C, a signal) the recovery waits,
// within the channel's port search limit, for a modem still busy with the step that was cut short
// or on its way back from a mode switch; a modem that gave no sign of life for the front end's own
// limit is not waited for again.
enum class CancelReason : int { kStop = 1, kModemSilent = 2 };

// Asks the update on `channel` to end; stays set until ClearCancel. Invalid channels are ignored.
// A later request keeps the reason of the first.
void RequestCancel(int channel, CancelReason reason = CancelReason::kStop);
// The reason of the standing request (kStop when none stands).
CancelReason CancelReasonOf(int channel);
// Withdraws the request, e.g. before the next run on the channel.
void ClearCancel(int channel);
// True while a request for `channel` stands.
bool CancelRequested(int channel);

// ---- For the engine's own waits (called on the engine's worker thread of the channel) ----

// True when a wait of an AT exchange or of the block transfer on `channel` must end now: a request
// stands and the channel is not in the recovery that follows a cancelled step (see
// CancelledRecovery).
bool WaitCancelled(int channel);

// Pauses `milliseconds` as the current clock's tick counts them (Clock::Pause), in slices of at
// most 10 ms, looking at the request between them. True when the whole pause passed; false as
// soon as a request stands (at once when one stood already). A pause is cut during CancelledRecovery too: nothing is waited for
// once the update was asked to end.
bool PauseUnlessCancelled(int channel, uint32_t milliseconds);

// Calls attempt() up to `attempts` times until done(result) holds, with a PauseUnlessCancelled of
// pauseMs between two calls; a cancellation during a pause ends the retries. Returns the last
// result.
template <typename Attempt, typename Done>
auto RetryUnlessCancelled(int channel, int attempts, uint32_t pauseMs, Attempt&& attempt, Done&& done) {
    return RetryBounded(attempts, attempt, done, [channel, pauseMs] { return PauseUnlessCancelled(channel, pauseMs); });
}

// The return of the modem to its normal mode after a cancelled step. While an object lives and a
// request stands on its channel, the AT exchanges of the channel run despite the request, each
// bounded by kCancelledRecoveryLimitSeconds instead of the channel's command time limit, so that
// a modem that still answers is returned to modem mode and one that does not costs only seconds.
// Without a request it changes nothing. The previous time limit comes back at destruction.
inline constexpr int32_t kCancelledRecoveryLimitSeconds = 2;
class CancelledRecovery {
public:
    explicit CancelledRecovery(int channel);
    ~CancelledRecovery();
    CancelledRecovery(const CancelledRecovery&) = delete;
    CancelledRecovery& operator=(const CancelledRecovery&) = delete;
    // True when the request stood as the object was made, i.e. the recovery runs short.
    bool Active() const { return active_; }
    // Shortens the channel's time limit again after the recovery reopened the port (com_Open sets
    // the full limit, which then comes back at destruction); nothing when not Active.
    void ShortenAgain();

private:
    int channel_;
    bool active_ = false;
    int32_t savedLimit_ = 0;
};

}  // namespace fennwick
