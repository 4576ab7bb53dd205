#include "engine/serial_link.h"

#include <cstring>
#include <string>

#include "common/serial_line.h"
#include "common/text.h"
#include "engine/log.h"
#include "engine/serial_link_platform.h"
#include "host/port_users.h"

namespace fennwick {

namespace {

constexpr int32_t kLinkTraceGate = 2;
constexpr int32_t kLineSpeed = kSerialLineBaudRate;
constexpr int32_t kCommandTimeLimitSeconds = 5000;
constexpr uint16_t kBlockSize = 0x4000;

bool Tracing(const ChannelContext& context) { return context.serialTraceLevel >= kLinkTraceGate; }

void MarkClosed(ChannelContext& context) {
    context.portHandle = kInvalidPortHandle;
    context.commandTimeLimit = -1;
    context.lineSpeed = -1;
    std::memset(context.portName, 0, sizeof context.portName);
}

bool IsOpenHandle(PortHandle handle) { return handle != 0 && handle != kInvalidPortHandle; }

// Keeps the text of the error that just failed a link call, before anything can change it.
void CaptureError(ChannelContext& context) { LinkErrorText(context.errorText, sizeof context.errorText); }

// The run of device-gone failures of each channel's port, counted for the handle it was seen on
// (only the channel's worker touches its entry).
struct GoneRun {
    PortHandle handle = 0;
    int count = 0;
};
GoneRun goneRuns[kChannelCount];

void NoteCallSucceeded(int channel) { goneRuns[channel] = GoneRun{}; }

// After a failed read or write whose error is still the platform's last error.
void NoteCallFailed(int channel, ChannelContext& context) {
    GoneRun& run = goneRuns[channel];
    if (!LinkErrorIsGone()) {
        run = GoneRun{};
        return;
    }
    if (run.handle != context.portHandle) run = GoneRun{context.portHandle, 0};
    if (++run.count == kPortGoneRun && Tracing(context)) {
        LinkErrorKeeper keep;
        WriteErrorStream("\n#Error: [%s] has gone (%d calls in a row failed: %s)\n", context.portName, kPortGoneRun,
                         context.errorText);
    }
}

// The reason line's text for an open that failed: the system's text when the device was tried,
// else what is wrong with the name.
std::string OpenFailureReason(const char* given, bool nameFits, bool named, const char* systemText) {
    if (given[0] == '\0') return "no port name was given";
    if (!nameFits) return "the port name is longer than " + std::to_string(kMaxPortNameLength) + " characters";
    if (!named) return "the name is neither COMn nor a device path";
    return systemText;
}

}  // namespace

PortHandle com_Open(int channel, const char* portName) {
    if (!IsValidChannel(channel)) return 0;
    ChannelContext& context = Channel(channel);
    context.serialTraceLevel = kLinkTraceGate;

    // The caller may pass the channel's own portName, which a failure clears: work on a copy.
    // The copy holds one character more than a valid name, so an over-long name is recognised.
    const char* given = portName ? portName : "";
    char name[kMaxPortNameLength + 2] = {};
    CopyBounded(name, sizeof name, given);
    bool nameFits = given[0] != '\0' && std::strlen(given) <= kMaxPortNameLength;

    // A channel that still holds a port gives it up first; keeping it would leak the device and,
    // as the port is opened exclusively, make a reopen of the same port fail.
    if (IsOpenHandle(context.portHandle)) {
        LinkCloseDevice(context.portHandle);
        context.portHandle = kInvalidPortHandle;
    }

    std::string devicePath;
    const bool named = nameFits && SerialDevicePathOf(name, devicePath);
    PortHandle handle = named ? LinkOpenDevice(name) : kInvalidPortHandle;
    if (handle == kInvalidPortHandle) {
        const bool held = named && LinkErrorIsHeld();
        if (named) CaptureError(context);
        if (Tracing(context)) {
            WriteErrorStream("\n#Error: failed to open [%s] device\n", given);
            // Why, on a line of its own: the system's text, and who holds the device where the
            // system can tell.
            std::string reason = OpenFailureReason(given, nameFits, named, context.errorText);
            if (held) {
                // Only looked up: opening the device again to learn more could disturb its holder.
                LinkErrorKeeper keep;
                const std::string holders = PortHoldersText(devicePath);
                if (!holders.empty()) reason += "; " + holders;
            }
            WriteErrorStream("#Reason: %s\n", reason.c_str());
        }
        MarkClosed(context);
        return 0;
    }
    if (!LinkSetTimeouts(handle)) {
        CaptureError(context);
        if (Tracing(context)) WriteErrorStream("\n#Error: failed to set com timeouts on [%s] device\n", name);
        LinkCloseDevice(handle);
        MarkClosed(context);
        return 0;
    }
    if (!LinkSetLineSettings(handle)) {
        CaptureError(context);
        if (Tracing(context)) WriteErrorStream("\n#Error: failed to set com port [%s] device\n", name);
        LinkCloseDevice(handle);
        MarkClosed(context);
        return 0;
    }
    LinkPurge(handle);

    NoteCallSucceeded(channel);
    context.portHandle = handle;
    context.commandTimeLimit = kCommandTimeLimitSeconds;
    context.lineSpeed = kLineSpeed;
    context.blockSize = kBlockSize;
    context.targetMode = 0;
    std::memset(context.portName, 0, sizeof context.portName);
    CopyBounded(context.portName, sizeof context.portName, name);
    return handle;
}

int com_Close(int channel) {
    if (!IsValidChannel(channel)) return 0;
    ChannelContext& context = Channel(channel);
    // A closed handle is refused by the platform call with an invalid-handle error, which is then
    // the text of this failure.
    bool closed = LinkCloseDevice(context.portHandle);
    if (!closed) CaptureError(context);
    context.portHandle = kInvalidPortHandle;
    return closed ? 1 : 0;
}

int com_Write(int channel, const void* bytes, int count) {
    if (!IsValidChannel(channel)) return -1;
    ChannelContext& context = Channel(channel);
    int written = LinkWrite(context.portHandle, bytes, count < 0 ? 0 : count);
    if (written < 0) {
        CaptureError(context);
        if (Tracing(context)) {
            // Writing the trace may change the system's error value; the caller may still read it.
            LinkErrorKeeper keep;
            WriteErrorStream("\n#Error: WriteFile, errno=%s\n", context.errorText);
        }
        NoteCallFailed(channel, context);
        return -1;
    }
    NoteCallSucceeded(channel);
    return written;
}

int com_Read(int channel, void* destination, int maximum) {
    if (!IsValidChannel(channel)) return -1;
    ChannelContext& context = Channel(channel);
    int got = LinkRead(context.portHandle, destination, maximum < 0 ? 0 : maximum);
    if (got < 0) {
        CaptureError(context);
        if (Tracing(context)) {
            LinkErrorKeeper keep;
            WriteErrorStream("\n#Error: ReadFile, errno=%s\n", context.errorText);
        }
        NoteCallFailed(channel, context);
        return -1;
    }
    NoteCallSucceeded(channel);
    return got;
}

const char* SystemErrorText(int channel) {
    if (!IsValidChannel(channel)) return "";
    ChannelContext& context = Channel(channel);
    LinkErrorText(context.errorText, sizeof context.errorText);
    return context.errorText;
}

const char* LinkErrorTextOf(int channel) { return IsValidChannel(channel) ? Channel(channel).errorText : ""; }

bool com_PortGone(int channel) {
    if (!IsValidChannel(channel)) return false;
    const GoneRun& run = goneRuns[channel];
    return run.count >= kPortGoneRun && run.handle == Channel(channel).portHandle;
}

}  // namespace fennwick
