// Recorders shared by the mode-switching and update-sequence tests: a log sink that keeps both
// streams, and a receiver that keeps every posted value and text and every step of channel 0, in
// the order they came.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/log.h"
#include "tests/engine/log_capture.h"
#include "engine/notifications.h"
#include "engine/update_report.h"

namespace fennwick::testing {

using RecordingLogSink = CapturingSink;

// Takes the text of a status or progress-text message when it is posted, as the view must; a
// step goes in among them as a message of id kStepMessage.
class RecordingReceiver : public NotificationReceiver, public EngineEvents {
public:
    static constexpr unsigned kStepMessage = 0;
    struct Message {
        unsigned id;
        uintptr_t wParam;
        intptr_t value;    // the progress value of MSG_ENGINE_PROGRESS; the archive of a step
        std::string text;  // the text of MSG_ENGINE_STATUS / MSG_ENGINE_PROGRESS_TEXT; a step's id
        StepEvent step{};  // a step as posted
    };
    void OnStep(const StepEvent& event) override {
        Message m{kStepMessage, static_cast<uintptr_t>(event.channel), event.archive, EngineStepId(event.step), event};
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(m));
    }
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        Message m{message, wParam, lParam, {}, {}};
        if (message != MSG_ENGINE_PROGRESS && lParam != 0) m.text = reinterpret_cast<const char*>(lParam);
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(m));
    }
    // The posts, without the steps.
    std::vector<Message> Messages() const {
        std::vector<Message> posts;
        for (Message& m : Timeline()) {
            if (m.id != kStepMessage) posts.push_back(std::move(m));
        }
        return posts;
    }
    // The posts and the steps.
    std::vector<Message> Timeline() const {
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
    // The ids of the steps in order; with withArchive, "send-archive#2" for a step of archive 2.
    std::vector<std::string> Steps(bool withArchive = false) const {
        std::vector<std::string> ids;
        for (const Message& m : Timeline()) {
            if (m.id != kStepMessage) continue;
            ids.push_back(withArchive && m.value >= 0 ? m.text + "#" + std::to_string(m.value) : m.text);
        }
        return ids;
    }
    // Steps and statuses as they came: "step:<id>" and "status:<text>".
    std::vector<std::string> StepsAndStatuses() const {
        std::vector<std::string> entries;
        for (const Message& m : Timeline()) {
            if (m.id == kStepMessage) entries.push_back("step:" + m.text);
            if (m.id == MSG_ENGINE_STATUS) entries.push_back("status:" + m.text);
        }
        return entries;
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
        SetChannelEvents(0, &view);
    }
    ~ScopedRecorders() {
        SetLogSink(nullptr);
        SetViewWindow(nullptr);
        SetChannelEvents(0, nullptr);
    }
    RecordingLogSink log;
    RecordingReceiver view;
};

}  // namespace fennwick::testing
