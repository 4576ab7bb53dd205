/*
 * Keeps one running count per channel in its ChannelRun. The relaxed atomics make each addition
 * whole, but seeing the count move promises nothing about other data.
 */
#include "engine/modem_progress.h"

#include <atomic>

#include "engine/channel_context.h"
#include "engine/channel_run.h"

namespace fennwick {

void NoteModemProgress(int channel, uint64_t count) {
    if (IsValidChannel(channel)) ChannelRunOf(channel).modemProgress.fetch_add(count, std::memory_order_relaxed);
}

uint64_t ModemProgress(int channel) {
    return IsValidChannel(channel) ? ChannelRunOf(channel).modemProgress.load(std::memory_order_relaxed) : 0;
}

uint64_t CompletedReplyLines(const char* added, uint64_t length, bool& lineHasText) {
    uint64_t lines = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const char c = added[i];
        if (c == '\n') {
            if (lineHasText) ++lines;
            // Starting from false, "\r\nOK\r\nER" counts one line and leaves the flag true for ER.
            lineHasText = false;
        } else if (c != '\r' && c != ' ' && c != '\t' && c != '\0') {
            lineHasText = true;
        }
    }
    return lines;
}

}  // namespace fennwick
