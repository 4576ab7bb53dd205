// Shared by the link, AT exchange and log tests: a sink that keeps what the engine writes to its
// trace streams, and a fixture with a fresh channel table, its own ports folder and that sink.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/serial_link.h"

namespace fennwick::testing {

class CapturingSink final : public LogSink {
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

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        portsDir_ = std::filesystem::path(::testing::TempDir()) /
                    ("fennwick-link-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(portsDir_);
        std::filesystem::create_directories(portsDir_);
        setenv("FENNWICK_PORTS_DIR", portsDir_.c_str(), 1);
        SetLogSink(&sink_);
    }

    void TearDown() override {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            PortHandle handle = Channel(channel).portHandle;
            if (handle != 0 && handle != kInvalidPortHandle) com_Close(channel);
        }
        SetLogSink(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(portsDir_, ignored);
    }

    std::string PortsDir() const { return portsDir_.string(); }

    CapturingSink sink_;
    std::filesystem::path portsDir_;
};

}  // namespace fennwick::testing
