// Bounded real-time waits on the probe's port for the tests that run it against the simulated modem.
#pragma once

#include <chrono>
#include <thread>

#include "probe/overlapped_port.h"

namespace fennwick::testing {

// Opens the modem's port; under Wine a port can need a moment after the prefix started.
inline bool OpenWithPatience(OverlappedPort& port, int com) {
    for (int round = 0; round < 30; ++round) {
        if (port.Open(com, 115200, 8, 1) == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits in real time (bounded) until at least `count` bytes wait in the port; returns what waits then.
inline int WaitForWaiting(OverlappedPort& port, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int now = port.BytesWaiting();
    while (now < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        now = port.BytesWaiting();
    }
    return now;
}

}  // namespace fennwick::testing
