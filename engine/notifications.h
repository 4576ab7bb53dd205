// Progress and status notifications from the engine to the view. The engine posts to the
// channel's registered receiver, else to the receiver registered for all channels, and never waits
// for it; on Windows the receiver is a window and the post is PostMessageA. Texts live in engine-owned 1024-byte buffers (16 status, 16 progress-text) that
// stay valid until the next post of the same kind for the same channel.
#pragma once

#include <cstdint>

#include "common/compiler.h"

namespace fennwick {

inline constexpr unsigned MSG_ENGINE_PROGRESS = 0x0500;
inline constexpr unsigned MSG_ENGINE_STATUS = 0x0600;
inline constexpr unsigned MSG_ENGINE_PROGRESS_TEXT = 0x0700;
inline constexpr int kNotificationTextSize = 1024;

class NotificationReceiver {
public:
    virtual ~NotificationReceiver() = default;
    // Queues the message for the view and returns at once (never waits for the view).
    virtual void Post(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
};

// Registers the receiver of all engine messages, the view window (nullptr: posts go nowhere, as
// before the view registered). The form's view registers a receiver that posts to its window at its
// initial update; the CLI one that shows the messages in the terminal. The receiver must outlive its
// use.
void SetViewWindow(NotificationReceiver* receiver);
// The receiver SetViewWindow registered last (nullptr: none).
NotificationReceiver* ViewWindowReceiver();
// Registers a receiver for one channel's messages only; it takes precedence over SetViewWindow's
// for that channel (nullptr: the channel's posts go to SetViewWindow's receiver again). Invalid
// channels are ignored. Several front-end threads may each update their own channel this way.
void SetChannelReceiver(int channel, NotificationReceiver* receiver);
// Posts the progress value (wParam: the channel) and its "N/100" text from the channel's buffer.
void PostProgress(int channel, int value);
// The same for channel 0.
void PostProgress(int value);
void PostStatus(int channel, const char* text);
// Formats into the channel's status buffer and posts it (the engine's "Downloading %s......").
void PostStatusFormat(int channel, const char* format, ...) FENNWICK_PRINTF_FORMAT(2, 3);

const char* StatusBuffer(int channel);
const char* ProgressTextBuffer(int channel);

}  // namespace fennwick
