// The probe's Windows port against a line whose abort-on-error setting tripped: a real driver
// then fails every read and write with ERROR_OPERATION_ABORTED until ClearCommError. Wine's COM
// ports never answer so; a fake in front of the real calls (the port's table of COM calls) gives
// that answer, and the simulated modem behind the real port answers the commands.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/comm_calls_win32.h"
#include "probe/overlapped_port.h"
#include "tests/probe/probe_port_waits.h"
#include "tests/support/modem_sim_fixture.h"

namespace fennwick {
namespace {

using testing::OpenWithPatience;
using testing::WaitForWaiting;

constexpr int kCom = 9;

// The tripped line: set by the test, cleared only by ClearCommError.
bool tripped = false;
int abortedCalls = 0;
CommCalls real;

BOOL WINAPI TrippedRead(HANDLE device, LPVOID bytes, DWORD count, LPDWORD got, LPOVERLAPPED overlapped) {
    if (tripped) {
        ++abortedCalls;
        if (got) *got = 0;
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    return real.readFile(device, bytes, count, got, overlapped);
}

BOOL WINAPI TrippedWrite(HANDLE device, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (tripped) {
        ++abortedCalls;
        if (written) *written = 0;
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    return real.writeFile(device, bytes, count, written, overlapped);
}

BOOL WINAPI Clearing(HANDLE device, LPDWORD errors, LPCOMSTAT status) {
    tripped = false;
    return real.clearCommError(device, errors, status);
}

class ProbePortTripped : public ::testing::Test {
protected:
    void SetUp() override {
        SimulatedModemOptions options;
        options.com = kCom;
        options.registry = false;
        ASSERT_TRUE(modem_.Start(options)) << modem_.LastError();
        modem_.ExportEnvironment();
        ASSERT_TRUE(OpenWithPatience(port_, kCom)) << "the modem's port did not open";
        real = Comm();
        Comm().readFile = TrippedRead;
        Comm().writeFile = TrippedWrite;
        Comm().clearCommError = Clearing;
        tripped = false;
        abortedCalls = 0;
    }
    void TearDown() override {
        Comm() = real;
        port_.Close();
    }

    SimulatedModem modem_;
    OverlappedPort port_;
};

TEST_F(ProbePortTripped, AWriteOnATrippedLineIsClearedAndGoesOut) {
    tripped = true;
    const std::string at = "AT\r";
    EXPECT_EQ(port_.Write(reinterpret_cast<const uint8_t*>(at.data()), 3), 3);
    EXPECT_EQ(abortedCalls, 1);
    ASSERT_EQ(WaitForWaiting(port_, 9), 9);
    std::vector<uint8_t> buffer(64);
    const int got = port_.Read(buffer.data(), 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), got > 0 ? size_t(got) : 0), "AT\r\r\nOK\r\n");
}

TEST_F(ProbePortTripped, AReadOnALineThatTripsAgainIsClearedAndReads) {
    const std::string at = "AT\r";
    ASSERT_EQ(port_.Write(reinterpret_cast<const uint8_t*>(at.data()), 3), 3);
    ASSERT_EQ(WaitForWaiting(port_, 9), 9);
    // The line trips between the count of waiting bytes and the read that takes them.
    Comm().clearCommError = [](HANDLE device, LPDWORD errors, LPCOMSTAT status) -> BOOL {
        const BOOL answer = real.clearCommError(device, errors, status);
        Comm().clearCommError = Clearing;
        tripped = true;  // the next byte's framing error
        return answer;
    };
    std::vector<uint8_t> buffer(64);
    const int got = port_.Read(buffer.data(), 64);
    EXPECT_EQ(abortedCalls, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), got > 0 ? size_t(got) : 0), "AT\r\r\nOK\r\n");
}

}  // namespace
}  // namespace fennwick
