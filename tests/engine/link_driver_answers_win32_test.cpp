// The Windows link against the answers real COM drivers give and a port under Wine never does:
// a line whose abort-on-error setting tripped (every call fails with ERROR_OPERATION_ABORTED until
// ClearCommError), and a USB device pulled while its handle is open (every call fails with a
// device-gone error). The driver is a fake behind the link's table of COM calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/comm_calls_win32.h"
#include "common/text.h"
#include "engine/at_exchange.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/serial_link.h"
#include "tests/engine/log_capture.h"
#include "tests/support/engine_channels.h"

namespace fennwick {
namespace {

struct FakeDriver {
    bool aborted = false;           // a line error with abort-on-error: calls fail until cleared
    bool abortAfterWrite = false;   // the line error comes with the modem's answer
    DWORD goneError = 0;            // the device has left: every call fails with this error
    std::string pending;            // what the next reads hand out
    int reads = 0, writes = 0, clears = 0;
};

FakeDriver* driver = nullptr;

BOOL WINAPI FakeRead(HANDLE, LPVOID destination, DWORD maximum, LPDWORD got, LPOVERLAPPED) {
    ++driver->reads;
    *got = 0;
    if (driver->goneError) return SetLastError(driver->goneError), FALSE;
    if (driver->aborted) return SetLastError(ERROR_OPERATION_ABORTED), FALSE;
    const size_t count = std::min<size_t>(maximum, driver->pending.size());
    std::memcpy(destination, driver->pending.data(), count);
    driver->pending.erase(0, count);
    *got = static_cast<DWORD>(count);
    return TRUE;
}

BOOL WINAPI FakeWrite(HANDLE, LPCVOID, DWORD count, LPDWORD written, LPOVERLAPPED) {
    ++driver->writes;
    *written = 0;
    if (driver->goneError) return SetLastError(driver->goneError), FALSE;
    if (driver->aborted) return SetLastError(ERROR_OPERATION_ABORTED), FALSE;
    *written = count;
    driver->pending += "\r\nOK\r\n";
    if (driver->abortAfterWrite) driver->aborted = true;
    return TRUE;
}

BOOL WINAPI FakeClear(HANDLE, LPDWORD errors, LPCOMSTAT status) {
    ++driver->clears;
    if (errors) *errors = driver->aborted ? CE_FRAME : 0;
    if (status) *status = COMSTAT{};
    if (driver->goneError) return SetLastError(driver->goneError), FALSE;
    driver->aborted = false;
    return TRUE;
}

class LinkDriverAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        SetLogSink(&sink_);
        saved_ = Comm();
        driver = &driver_;
        Comm().readFile = FakeRead;
        Comm().writeFile = FakeWrite;
        Comm().clearCommError = FakeClear;
        ChannelContext& context = Channel(kChannel);
        context.portHandle = 0x4d0;  // the fake's port: never reaches a system call
        context.serialTraceLevel = 2;
        context.commandTimeLimit = 600;  // never reached: every fake call answers at once
        CopyBounded(context.portName, sizeof context.portName, "COM7");
    }
    void TearDown() override {
        Comm() = saved_;
        driver = nullptr;
        Channel(kChannel).portHandle = kInvalidPortHandle;
        SetLogSink(nullptr);
    }

    static int Count(const std::string& text, const std::string& what) {
        int found = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
        return found;
    }

    static constexpr int kChannel = 5;
    FakeDriver driver_;
    CommCalls saved_;
    testing::CapturingSink sink_;
};

TEST_F(LinkDriverAnswers, AnAbortedLineIsClearedAndTheCommandGoesOn) {
    const struct {
        const char* when;
        bool before, afterWrite;
    } cases[] = {{"tripped before the command", true, false}, {"tripped with the answer", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        driver_ = FakeDriver{};
        driver_.aborted = c.before;
        driver_.abortAfterWrite = c.afterWrite;
        EXPECT_EQ(SendAtCommand(kChannel, "AT\r\n"), kAtOk) << sink_.Err();
        EXPECT_EQ(driver_.clears, 1);
        EXPECT_STREQ(ReplyText(kChannel), "\r\nOK\r\n");
        EXPECT_EQ(sink_.Err().find("#Error"), std::string::npos) << sink_.Err();
    }
}

TEST_F(LinkDriverAnswers, AnAbortThatComesBackAtOnceFailsTheCallAfterOneClear) {
    // A line that trips again right after each clear: one clear per call, then the call fails.
    driver_.aborted = true;
    Comm().clearCommError = [](HANDLE, LPDWORD, LPCOMSTAT) -> BOOL {
        ++driver->clears;
        return TRUE;  // cleared, but the next byte trips it again
    };
    char byte = 0;
    EXPECT_EQ(com_Write(kChannel, "A", 1), -1);
    EXPECT_EQ(com_Read(kChannel, &byte, 1), -1);
    EXPECT_EQ(driver_.clears, 2);
    EXPECT_EQ(driver_.writes, 2);
    EXPECT_EQ(driver_.reads, 2);
}

// What drivers answer on the handle of a pulled USB device.
class LinkPulledDevice : public LinkDriverAnswers, public ::testing::WithParamInterface<DWORD> {};

TEST_P(LinkPulledDevice, EndsTheCommandAfterAFewFailedReads) {
    // The command goes out; the device leaves before its answer.
    Comm().writeFile = [](HANDLE, LPCVOID, DWORD count, LPDWORD written, LPOVERLAPPED) -> BOOL {
        *written = count;
        return TRUE;
    };
    driver_.goneError = GetParam();
    EXPECT_EQ(SendAtCommand(kChannel, "AT\r\n"), kAtError);
    EXPECT_EQ(driver_.reads, kPortGoneRun);
    EXPECT_TRUE(com_PortGone(kChannel));
    const std::string trace = sink_.Err();
    EXPECT_EQ(Count(trace, "#Error: ReadFile, errno="), kPortGoneRun) << trace;
    EXPECT_EQ(Count(trace, "#Error: [COM7] has gone (3 calls in a row failed: "), 1) << trace;
}

INSTANTIATE_TEST_SUITE_P(DriverErrors, LinkPulledDevice,
                         ::testing::Values(DWORD(ERROR_BAD_COMMAND), DWORD(ERROR_GEN_FAILURE),
                                           DWORD(ERROR_DEVICE_NOT_CONNECTED), DWORD(ERROR_ACCESS_DENIED)));

TEST_F(LinkDriverAnswers, OtherReadErrorsStillGoThroughTheCount) {
    Comm().writeFile = [](HANDLE, LPCVOID, DWORD count, LPDWORD written, LPOVERLAPPED) -> BOOL {
        *written = count;
        return TRUE;
    };
    driver_.goneError = ERROR_INVALID_PARAMETER;
    EXPECT_EQ(SendAtCommand(kChannel, "AT\r\n"), kAtError);
    EXPECT_EQ(driver_.reads, 5001);
    EXPECT_FALSE(com_PortGone(kChannel));
    EXPECT_EQ(sink_.Err().find("has gone"), std::string::npos);
}

TEST_F(LinkDriverAnswers, ARunOfGoneErrorsEndsWithAGoodCallOrAnotherPort) {
    driver_.goneError = ERROR_GEN_FAILURE;
    char byte = 0;
    for (int i = 0; i < kPortGoneRun - 1; ++i) EXPECT_EQ(com_Read(kChannel, &byte, 1), -1);
    EXPECT_FALSE(com_PortGone(kChannel));
    driver_.goneError = 0;
    EXPECT_EQ(com_Read(kChannel, &byte, 1), 0);  // a good call ends the run
    driver_.goneError = ERROR_GEN_FAILURE;
    for (int i = 0; i < kPortGoneRun - 1; ++i) EXPECT_EQ(com_Read(kChannel, &byte, 1), -1);
    EXPECT_FALSE(com_PortGone(kChannel));
    EXPECT_EQ(com_Read(kChannel, &byte, 1), -1);
    EXPECT_TRUE(com_PortGone(kChannel));
    // The run belongs to the port it was seen on: another handle on the channel starts afresh.
    Channel(kChannel).portHandle = 0x4d4;
    EXPECT_FALSE(com_PortGone(kChannel));
}

}  // namespace
}  // namespace fennwick
