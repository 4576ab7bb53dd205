// The process-wide receivers a front end gives the engine and the host: the receiver of the
// engine's messages (all channels), the sink of the engine's trace and the reporter of the payload
// steps' messages. One object installs them and takes them out again when it ends, as ScopedClock
// does for the clock, so that no front end leaves one behind on any of its ways out. Each is taken
// out by installing nullptr (the engine's and the host's own behaviour: messages go nowhere, the
// trace to the standard streams, payload messages to standard error).
// One object at a time per process; whatever it installs must outlive it (or be taken out first).
#pragma once

#include "engine/log.h"
#include "engine/notifications.h"
#include "host/payload.h"

namespace fennwick {

class ScopedFrontEndSinks {
public:
    ScopedFrontEndSinks() = default;
    ~ScopedFrontEndSinks() { RemoveAll(); }
    ScopedFrontEndSinks(const ScopedFrontEndSinks&) = delete;
    ScopedFrontEndSinks& operator=(const ScopedFrontEndSinks&) = delete;

    // nullptr: the engine's messages go nowhere from now on.
    void SetMessageReceiver(NotificationReceiver* receiver) {
        SetViewWindow(receiver);
        receiverSet_ = receiver != nullptr;
    }
    // nullptr: the trace goes to the standard streams again.
    void SetTraceSink(LogSink* sink) {
        SetLogSink(sink);
        traceSet_ = sink != nullptr;
    }
    // An empty one: payload messages go to standard error again.
    void SetPayloadMessages(ReportMessage reporter) {
        payloadSet_ = static_cast<bool>(reporter);
        SetPayloadReporter(std::move(reporter));
    }
    // Takes out what this object installed; called again by the destructor, which then does nothing.
    void RemoveAll() {
        if (receiverSet_) SetMessageReceiver(nullptr);
        if (traceSet_) SetTraceSink(nullptr);
        if (payloadSet_) SetPayloadMessages(nullptr);
    }

private:
    bool receiverSet_ = false;
    bool traceSet_ = false;
    bool payloadSet_ = false;
};

}  // namespace fennwick
