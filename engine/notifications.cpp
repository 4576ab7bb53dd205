/*
 * Turns progress values and status texts into messages for a receiver looked up at each post. A
 * text is first written to the channel's buffer in its ChannelRun, and the message carries only
 * the buffer's address. Without a receiver a post returns before it touches the buffer, so the
 * previous text stays.
 */
#include "engine/notifications.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "engine/channel_context.h"
#include "engine/channel_run.h"

namespace fennwick {

namespace {

// Registered on the UI thread, used from the worker thread.
std::atomic<NotificationReceiver*> allChannelsReceiver{nullptr};

// Engine-owned texts (in the channel's ChannelRun); a posted message points into them until the
// next post of its kind.
char* StatusText(int channel) { return ChannelRunOf(channel).statusText; }
char* ProgressText(int channel) { return ChannelRunOf(channel).progressText; }

intptr_t Address(const char* buffer) { return reinterpret_cast<intptr_t>(buffer); }

// The channel's own receiver, else the one for all channels; nullptr for an invalid channel.
NotificationReceiver* ReceiverFor(int channel) {
    // This check also guards the posting functions: they stop on the null result before they use
    // the text buffers, whose helpers check nothing.
    if (!IsValidChannel(channel)) return nullptr;
    // The acquire load pairs with the release store at registration, so the worker sees a fully
    // built receiver before it calls Post.
    if (NotificationReceiver* own = ChannelRunOf(channel).receiver.load(std::memory_order_acquire)) return own;
    return allChannelsReceiver.load(std::memory_order_acquire);
}

}  // namespace

void SetViewWindow(NotificationReceiver* receiver) {
    allChannelsReceiver.store(receiver, std::memory_order_release);
}

NotificationReceiver* ViewWindowReceiver() { return allChannelsReceiver.load(std::memory_order_acquire); }

void SetChannelReceiver(int channel, NotificationReceiver* receiver) {
    if (IsValidChannel(channel)) ChannelRunOf(channel).receiver.store(receiver, std::memory_order_release);
}

void PostProgress(int channel, int value) {
    NotificationReceiver* receiver = ReceiverFor(channel);
    if (!receiver) return;
    char text[32];
    std::snprintf(text, sizeof text, "%d/100", value);
    const auto wParam = static_cast<uintptr_t>(channel);
    // The number goes out before its text: 42 gives MSG_ENGINE_PROGRESS with lParam 42, then
    // MSG_ENGINE_PROGRESS_TEXT with the address of "42/100".
    receiver->Post(MSG_ENGINE_PROGRESS, wParam, value);
    char* buffer = ProgressText(channel);
    std::memset(buffer, 0, kNotificationTextSize);
    CopyBounded(buffer, kNotificationTextSize, text);
    receiver->Post(MSG_ENGINE_PROGRESS_TEXT, wParam, Address(buffer));
}

void PostProgress(int value) { PostProgress(0, value); }

void PostStatus(int channel, const char* text) {
    NotificationReceiver* receiver = ReceiverFor(channel);
    if (!receiver) return;
    char* buffer = StatusText(channel);
    std::memset(buffer, 0, kNotificationTextSize);
    // A null text is posted as an empty one, so the view still gets its message.
    CopyBounded(buffer, kNotificationTextSize, text ? text : "");
    receiver->Post(MSG_ENGINE_STATUS, static_cast<uintptr_t>(channel), Address(buffer));
}

void PostStatusFormat(int channel, const char* format, ...) {
    NotificationReceiver* receiver = ReceiverFor(channel);
    if (!receiver) return;
    char* buffer = StatusText(channel);
    // The buffer is cleared before formatting, so no argument may point into this channel's own
    // status buffer: it would read as empty.
    std::memset(buffer, 0, kNotificationTextSize);
    va_list args;
    va_start(args, format);
    FormatBoundedV(buffer, kNotificationTextSize, format, args);
    va_end(args);
    receiver->Post(MSG_ENGINE_STATUS, static_cast<uintptr_t>(channel), Address(buffer));
}

const char* StatusBuffer(int channel) { return IsValidChannel(channel) ? StatusText(channel) : ""; }

const char* ProgressTextBuffer(int channel) {
    return IsValidChannel(channel) ? ProgressText(channel) : "";
}

}  // namespace fennwick
