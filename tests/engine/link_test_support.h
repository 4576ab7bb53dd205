// Shared by the link and AT exchange tests (POSIX): a fixture with a fresh channel table, its own
// ports folder (FENNWICK_PORTS_DIR) and a sink that keeps the engine's trace.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/channel_context.h"
#include "engine/log.h"
#include "tests/engine/log_capture.h"
#include "engine/serial_link.h"
#include "tests/support/engine_channels.h"

namespace fennwick::testing {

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
