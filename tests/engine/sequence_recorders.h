// Recorders shared by the mode-switching and update-sequence tests: a log sink that keeps both
// streams, and a notification receiver that keeps every posted value and text in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/log.h"
#include "tests/engine/log_capture.h"
#include "engine/notifications.h"

namespace fennwick::testing {

using RecordingLogSink = CapturingSink;

// Takes the text of a status or progress-text message when it is posted, as the view must.
class RecordingReceiver : public NotificationReceiver {
public:
    struct Message {
        unsigned id;
        uintptr_t wParam;
        intptr_t value;    // the progress value of MSG_ENGINE_PROGRESS
        std::string text;  // the text of MSG_ENGINE_STATUS / MSG_ENGINE_PROGRESS_TEXT
    };
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        Message m{message, wParam, lParam, {}};
        if (message != MSG_ENGINE_PROGRESS && lParam != 0) m.text = reinterpret_cast<const char*>(lParam);
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(m));
    }
    std::vector<Message> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<int> Progress() const {
        std::vector<int> values;
        for (const Message& m : Messages()) {
            if (m.id == MSG_ENGINE_PROGRESS) values.push_back(static_cast<int>(m.value));
        }
        return values;
    }
    std::vector<std::string> Statuses() const {
        std::vector<std::string> texts;
        for (const Message& m : Messages()) {
            if (m.id == MSG_ENGINE_STATUS) texts.push_back(m.text);
        }
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

// Installs both recorders for the lifetime of the object.
struct ScopedRecorders {
    ScopedRecorders() {
        SetLogSink(&log);
        SetViewWindow(&view);
    }
    ~ScopedRecorders() {
        SetLogSink(nullptr);
        SetViewWindow(nullptr);
    }
    RecordingLogSink log;
    RecordingReceiver view;
};

}  // namespace fennwick::testing
