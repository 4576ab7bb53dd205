#include "engine/notifications.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "engine/channel_context.h"

namespace fennwick {

namespace {

// Registered on the UI thread, used from the worker thread.
std::atomic<NotificationReceiver*> viewReceiver{nullptr};

// Engine-owned texts; a posted message points into them until the next post of its kind.
char statusBuffers[kChannelCount][kNotificationTextSize];
char progressTextBuffers[kChannelCount][kNotificationTextSize];

bool ValidChannel(int channel) { return channel >= 0 && channel < kChannelCount; }

intptr_t Address(const char* buffer) { return reinterpret_cast<intptr_t>(buffer); }

}  // namespace

void SetViewWindow(NotificationReceiver* receiver) {
    viewReceiver.store(receiver, std::memory_order_release);
}

void PostProgress(int value) {
    NotificationReceiver* receiver = viewReceiver.load(std::memory_order_acquire);
    if (!receiver) return;
    char text[32];
    std::snprintf(text, sizeof text, "%d/100", value);
    receiver->Post(MSG_ENGINE_PROGRESS, 0, value);
    char* buffer = progressTextBuffers[0];
    std::memset(buffer, 0, kNotificationTextSize);
    CopyBounded(buffer, kNotificationTextSize, text);
    receiver->Post(MSG_ENGINE_PROGRESS_TEXT, 0, Address(buffer));
}

void PostStatus(int channel, const char* text) {
    NotificationReceiver* receiver = viewReceiver.load(std::memory_order_acquire);
    if (!receiver || !ValidChannel(channel)) return;
    char* buffer = statusBuffers[channel];
    std::memset(buffer, 0, kNotificationTextSize);
    CopyBounded(buffer, kNotificationTextSize, text ? text : "");
    receiver->Post(MSG_ENGINE_STATUS, static_cast<uintptr_t>(channel), Address(buffer));
}

void PostStatusFormat(int channel, const char* format, ...) {
    NotificationReceiver* receiver = viewReceiver.load(std::memory_order_acquire);
    if (!receiver || !ValidChannel(channel)) return;
    char* buffer = statusBuffers[channel];
    std::memset(buffer, 0, kNotificationTextSize);
    va_list args;
    va_start(args, format);
    FormatBoundedV(buffer, kNotificationTextSize, format, args);
    va_end(args);
    receiver->Post(MSG_ENGINE_STATUS, static_cast<uintptr_t>(channel), Address(buffer));
}

const char* StatusBuffer(int channel) { return ValidChannel(channel) ? statusBuffers[channel] : ""; }

const char* ProgressTextBuffer(int channel) {
    return ValidChannel(channel) ? progressTextBuffers[channel] : "";
}

}  // namespace fennwick
