// A log sink for tests that keeps what the engine writes to its trace streams.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "engine/log.h"

namespace fennwick::testing {

class CapturingSink : public LogSink {
public:
    void Write(LogStream stream, const char* bytes, size_t count) override {
        std::lock_guard lock(mutex_);
        (stream == LogStream::Out ? out_ : err_).append(bytes, count);
    }
    std::string Out() const {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string Err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        out_.clear();
        err_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::string out_;
    std::string err_;
};

// Counts the occurrences of `what` in `text`.
inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

}  // namespace fennwick::testing
