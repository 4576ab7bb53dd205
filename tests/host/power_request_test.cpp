// The power request through a recording table of system calls: what it asks for, what it gives
// back at its end, and what it does when the system says no.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "host/power_request.h"

namespace fennwick {
namespace {

// Records every call; answers like the real calls (the state before, or 0 for a refusal).
class RecordingPower {
public:
    std::vector<std::string> calls;
    uint32_t state = kExecutionContinuous;  // a thread's state before any request
    bool refuseState = false;
    bool refuseBlock = false;

    PowerCalls Table() {
        return PowerCalls{
            [this](uint32_t flags) -> uint32_t {
                calls.push_back("state " + Hex(flags));
                if (refuseState) return 0;
                const uint32_t before = state;
                state = flags;
                return before;
            },
            [this](void* window, const std::string& reason) {
                calls.push_back("block " + std::to_string(reinterpret_cast<uintptr_t>(window)) + " " + reason);
                return !refuseBlock;
            },
            [this](void* window) {
                calls.push_back("unblock " + std::to_string(reinterpret_cast<uintptr_t>(window)));
                return true;
            },
        };
    }
    static std::string Hex(uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", value);
        return text;
    }
};

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x4711});

TEST(PowerRequestTest, WithAWindowKeepsAwakeAndBlocksTheEndUntilItEnds) {
    RecordingPower power;
    const PowerCalls table = power.Table();
    {
        PowerRequest request(kWindow, "Update l\xc3\xa4uft", table);
        EXPECT_TRUE(request.KeepsAwake());
        EXPECT_TRUE(request.BlocksSessionEnd());
        EXPECT_EQ(power.calls, (std::vector<std::string>{"state 80000001", "block 18193 Update l\xc3\xa4uft"}));
    }
    EXPECT_EQ(power.calls, (std::vector<std::string>{"state 80000001", "block 18193 Update l\xc3\xa4uft",
                                                     "unblock 18193", "state 80000000"}));
    EXPECT_EQ(power.state, kExecutionContinuous);
}

TEST(PowerRequestTest, WithoutAWindowOnlyKeepsAwake) {
    RecordingPower power;
    const PowerCalls table = power.Table();
    {
        PowerRequest request(nullptr, "ignored", table);
        EXPECT_TRUE(request.KeepsAwake());
        EXPECT_FALSE(request.BlocksSessionEnd());
    }
    EXPECT_EQ(power.calls, (std::vector<std::string>{"state 80000001", "state 80000000"}));
}

TEST(PowerRequestTest, AnInnerRequestGivesTheOuterOneItsStateBack) {
    RecordingPower power;
    const PowerCalls table = power.Table();
    {
        PowerRequest outer(nullptr, {}, table);
        {
            PowerRequest inner(nullptr, {}, table);
        }
        EXPECT_EQ(power.state, kExecutionContinuous | kExecutionSystemRequired) << "the inner end woke the outer";
    }
    EXPECT_EQ(power.state, kExecutionContinuous);
}

TEST(PowerRequestTest, WhatTheSystemRefusedIsNotGivenBack) {
    struct Case {
        bool refuseState;
        bool refuseBlock;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, false, {"state 80000001", "block 18193 r", "unblock 18193"}},
        {false, true, {"state 80000001", "block 18193 r", "state 80000000"}},
        {true, true, {"state 80000001", "block 18193 r"}},
    };
    for (const Case& c : cases) {
        RecordingPower power;
        power.refuseState = c.refuseState;
        power.refuseBlock = c.refuseBlock;
        const PowerCalls table = power.Table();
        {
            PowerRequest request(kWindow, "r", table);
            EXPECT_EQ(request.KeepsAwake(), !c.refuseState);
            EXPECT_EQ(request.BlocksSessionEnd(), !c.refuseBlock);
        }
        EXPECT_EQ(power.calls, c.calls) << c.refuseState << c.refuseBlock;
    }
}

TEST(PowerRequestTest, AnEmptyTableDoesNothing) {
    const PowerCalls none{};
    PowerRequest request(kWindow, "r", none);
    EXPECT_FALSE(request.KeepsAwake());
    EXPECT_FALSE(request.BlocksSessionEnd());
}

}  // namespace
}  // namespace fennwick
