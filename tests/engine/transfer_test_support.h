// Small fixtures for the transfer tests: a log sink that keeps what the engine writes, a receiver
// that records posted notifications (with the text each one pointed to at the time of posting),
// a current-directory switch and a file writer (the archive builder, the scratch folder and the file
// reader are tests/support's).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/log.h"
#include "tests/engine/log_capture.h"
#include "tests/support/archive_builder.h"
#include "tests/support/file_contents.h"
#include "tests/support/scratch_folder.h"
#include "engine/notifications.h"

namespace fennwick::testing {

// Captures the trace streams for as long as it lives.
class CapturingLogSink : public CapturingSink {
public:
    CapturingLogSink() { SetLogSink(this); }
    ~CapturingLogSink() override { SetLogSink(nullptr); }
};

struct PostedMessage {
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    std::string text;  // for the text messages: the buffer's content when it was posted
};

class RecordingReceiver : public NotificationReceiver {
public:
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        if (message != MSG_ENGINE_PROGRESS) text = reinterpret_cast<const char*>(lParam);
        messages_.push_back({message, wParam, lParam, text});
    }
    std::vector<PostedMessage> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    // The values of the MSG_ENGINE_PROGRESS messages, in order.
    std::vector<int> ProgressValues() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> values;
        for (const auto& m : messages_) {
            if (m.message == MSG_ENGINE_PROGRESS) values.push_back(static_cast<int>(m.lParam));
        }
        return values;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PostedMessage> messages_;
};

// Registers a receiver for the lifetime of the object.
class ScopedViewReceiver {
public:
    explicit ScopedViewReceiver(NotificationReceiver& receiver) { SetViewWindow(&receiver); }
    ~ScopedViewReceiver() { SetViewWindow(nullptr); }
};

// Makes a folder the current directory for the lifetime of the object.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentDirectory() {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
    }

private:
    std::filesystem::path previous_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fennwick::testing
