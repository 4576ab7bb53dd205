#include "engine/at_exchange.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/compiler.h"
#include "common/waits.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/modem_progress.h"
#include "engine/serial_link.h"

namespace fennwick {

namespace {

constexpr int32_t kTraceGate = 2;
constexpr int kFailedReadLimit = 5000;
constexpr std::string_view kOkReply = "\r\nOK\r\n";
constexpr std::string_view kErrorReply = "\r\nERROR\r\n";

// True when `text` holds `pattern` at a position that ends after `searchedUpTo`: the part
// before that was searched already, so only the new bytes and a pattern's overlap are looked at.
bool FoundInNewPart(std::string_view text, size_t searchedUpTo, std::string_view pattern) {
    if (pattern.empty()) return false;
    size_t from = searchedUpTo >= pattern.size() ? searchedUpTo - (pattern.size() - 1) : 0;
    return text.find(pattern, from) != std::string_view::npos;
}

int Cancelled(const ChannelContext& context, const char* command) {
    if (context.serialTraceLevel >= kTraceGate) WriteErrorStream("#ERROR: cancelled [%s]\n\n", command);
    return kAtCancelled;
}

// Sends one command and collects the reply; the time limit counts from before the write, or
// from after it when clockAfterWrite is set.
int Exchange(int channel, std::string_view okText, std::string_view errorText, bool clockAfterWrite,
             const char* format, va_list args) {
    if (!IsValidChannel(channel)) return kAtWriteFailed;
    ChannelContext& context = Channel(channel);
    char* command = reinterpret_cast<char*>(context.sendBuffer);
    FENNWICK_FORMAT_FROM_VARIABLE_BEGIN
    int length = std::vsnprintf(command, kSendCapacity, format, args);
    FENNWICK_FORMAT_FROM_VARIABLE_END
    if (length < 0) {
        command[0] = '\0';
        length = 0;
    }
    if (static_cast<size_t>(length) >= kSendCapacity) length = static_cast<int>(kSendCapacity - 1);

    // A cancelled update sends no further command (the recovery after it excepted).
    if (WaitCancelled(channel)) return Cancelled(context, command);

    Clock& clock = CurrentClock();
    std::optional<Deadline> limit;
    if (!clockAfterWrite) limit.emplace(Deadline::InWallSeconds(clock, context.commandTimeLimit));
    if (com_Write(channel, command, length) == -1) {
        if (context.serialTraceLevel >= kTraceGate)
            WriteErrorStream("\nfailed to write [%s], errno=%s\n", command, LinkErrorTextOf(channel));
        return kAtWriteFailed;
    }
    if (clockAfterWrite) limit.emplace(Deadline::InWallSeconds(clock, context.commandTimeLimit));

    std::memset(context.replyBuffer, 0, sizeof context.replyBuffer);
    size_t filled = 0;
    size_t searched = 0;
    int failedReads = 0;
    bool lineHasText = false;
    for (;;) {
        if (WaitCancelled(channel)) return Cancelled(context, command);
        int got = com_Read(channel, context.replyBuffer + filled, static_cast<int>(kReplyCapacity - filled));
        if (got > 0) {
            const size_t added = std::min(static_cast<size_t>(got), kReplyCapacity - filled);
            NoteModemProgress(channel, CompletedReplyLines(context.replyBuffer + filled, added, lineHasText));
            filled += added;
            context.replyBuffer[filled] = '\0';
            failedReads = 0;
        } else if (got < 0) {
            // A port whose device has left fails every read: no use going through the count.
            if (++failedReads > kFailedReadLimit || com_PortGone(channel)) return kAtError;
        }
        if (limit->Passed()) {
            if (context.serialTraceLevel >= kTraceGate) WriteErrorStream("#ERROR: timeout\n\n");
            return kAtTimeout;
        }
        if (filled == searched) continue;  // nothing new: the earlier search still holds
        // Searched as bytes, so that a stray NUL from the line cannot hide a final reply.
        std::string_view text(context.replyBuffer, filled);
        if (FoundInNewPart(text, searched, okText)) return kAtOk;
        if (FoundInNewPart(text, searched, errorText)) return kAtError;
        searched = filled;
        if (filled == kReplyCapacity) {
            // Nothing more fits, so no final reply can be recognised: end now instead of
            // waiting for the whole time limit.
            if (context.serialTraceLevel >= kTraceGate)
                WriteErrorStream("\n#Error: %lu bytes of reply without a final reply\n",
                                 static_cast<unsigned long>(kReplyCapacity));
            return kAtError;
        }
    }
}

}  // namespace

int SendAtCommand(int channel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = Exchange(channel, kOkReply, kErrorReply, false, format, args);
    va_end(args);
    return result;
}

int SendAtCommandExpect(int channel, const char* okText, const char* errorText, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = Exchange(channel, okText ? okText : "", errorText ? errorText : "", true, format, args);
    va_end(args);
    return result;
}

const char* ReplyText(int channel) { return IsValidChannel(channel) ? Channel(channel).replyBuffer : ""; }

int QueryMode(int channel) {
    if (SendAtCommand(channel, "AT%%MODE?\r\n") != kAtOk) return -1;
    return NumberAfterColon(ReplyText(channel));
}

int NumberAfterColon(const char* text) {
    if (!text) return -1;
    const char* colon = std::strstr(text, ": ");
    if (!colon) return -1;
    const char* p = colon + 2;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Held within int's range, so that a garbled long number cannot overflow.
        value = std::min<int64_t>(value * 10 + (*p - '0'), static_cast<int64_t>(INT_MAX) + 1);
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace fennwick
