// The modem's signs of life during an update, for a front end that watches for a silent modem:
// a count per channel of what the engine took as progress from the modem — a complete reply line
// that holds text, or a complete block acknowledgement. Stray bytes, a reply that never ends and
// empty lines do not count: a modem that trickles a byte a second makes no progress.
// The engine's worker thread notes; any thread may read.
#pragma once

#include <cstdint>

namespace fennwick {

// Adds `count` to the channel's progress count; invalid channels are ignored.
void NoteModemProgress(int channel, uint64_t count = 1);
// The channel's progress count since the program started; 0 for an invalid channel.
uint64_t ModemProgress(int channel);

// Counts the reply lines that `added` completes: each line end ('\n') after a line that holds
// a character other than CR, LF, blank or NUL. `lineHasText` carries the line in progress from one
// call to the next (false at the start of a reply).
uint64_t CompletedReplyLines(const char* added, uint64_t length, bool& lineHasText);

}  // namespace fennwick
