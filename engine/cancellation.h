// A request from another thread (Ctrl-C, a front end's own bound on a silent modem) to end the
// update running on a channel. The engine looks at it in each of its waits (every 10 ms read, every
// pause) and ends that wait as a failure of the step it belongs to, so the update takes its normal
// failure path: the modem is left in the best state the engine can reach, and the caller gets the
// engine's result. Safe to call from any thread.
#pragma once

namespace fennwick {

// Asks the update on `channel` to end; stays set until ClearCancel. Invalid channels are ignored.
void RequestCancel(int channel);
// Withdraws the request, e.g. before the next run on the channel.
void ClearCancel(int channel);
// True while a request for `channel` stands.
bool CancelRequested(int channel);

}  // namespace fennwick
