// The serial link on Windows: a synchronous COM device opened through its device path.
#include <windows.h>

#include <string>
#include <string_view>

#include "common/comm_calls_win32.h"
#include "common/serial_line.h"
#include "common/system_message.h"
#include "common/text.h"
#include "engine/serial_link_platform.h"

namespace fennwick {

namespace {

// ERROR_NO_SUCH_DEVICE, which the MinGW headers lack.
constexpr DWORD kNoSuchDevice = 433;

HANDLE Device(PortHandle handle) { return reinterpret_cast<HANDLE>(handle); }

bool Usable(PortHandle handle) {
    if (handle == 0 || handle == kInvalidPortHandle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

}  // namespace

PortHandle LinkOpenDevice(const char* portName) {
    std::string path;
    SerialDevicePathOf(portName, path);
    HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return kInvalidPortHandle;
    // Wine hands out a handle for a port whose device is missing; its type is unknown and every
    // later call fails. Refuse it here, as Windows would.
    SetLastError(NO_ERROR);
    if (GetFileType(device) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        DWORD error = GetLastError();
        CloseHandle(device);
        SetLastError(error);
        return kInvalidPortHandle;
    }
    return reinterpret_cast<PortHandle>(device);
}

bool LinkSetTimeouts(PortHandle handle) {
    if (!Usable(handle)) return false;
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(Device(handle), &timeouts)) return false;
    timeouts.ReadIntervalTimeout = 10;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 200;
    return SetCommTimeouts(Device(handle), &timeouts) != 0;
}

bool LinkSetLineSettings(PortHandle handle) { return Usable(handle) && SetSerialLine(handle); }

void LinkPurge(PortHandle handle) {
    if (Usable(handle)) PurgeComm(Device(handle), PURGE_TXCLEAR | PURGE_RXCLEAR);
}

bool LinkCloseDevice(PortHandle handle) {
    if (!Usable(handle)) return false;
    return CloseHandle(Device(handle)) != 0;
}

int LinkWrite(PortHandle handle, const void* bytes, int count) {
    if (!Usable(handle)) return -1;
    for (bool cleared = false;;) {
        DWORD written = 0;
        if (Comm().writeFile(Device(handle), bytes, static_cast<DWORD>(count), &written, nullptr)) {
            return static_cast<int>(written);
        }
        // The write time-out ends the write early; what went out counts.
        DWORD error = GetLastError();
        if (error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT) return static_cast<int>(written);
        // A line error with abort-on-error set: cleared once, then the write is tried again.
        if (error == ERROR_OPERATION_ABORTED && written == 0 && !cleared && ClearAbortedLine(Device(handle))) {
            cleared = true;
            continue;
        }
        return -1;
    }
}

int LinkRead(PortHandle handle, void* destination, int maximum) {
    if (!Usable(handle)) return -1;
    for (bool cleared = false;;) {
        DWORD got = 0;
        if (Comm().readFile(Device(handle), destination, static_cast<DWORD>(maximum), &got, nullptr))
            return static_cast<int>(got);
        if (GetLastError() == ERROR_OPERATION_ABORTED && !cleared && ClearAbortedLine(Device(handle))) {
            cleared = true;
            continue;
        }
        return -1;
    }
}

bool LinkErrorIsHeld() {
    const DWORD code = GetLastError();
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

bool LinkErrorIsGone() {
    // What drivers answer on a handle whose USB device has left the bus: the USB serial drivers
    // fail with a bad command or a general failure, others say the device is not connected or
    // removed, and some refuse access once the device object is being deleted.
    switch (GetLastError()) {
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case kNoSuchDevice:
        case ERROR_ACCESS_DENIED:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_BAD_UNIT:
            return true;
        default:
            return false;
    }
}

void LinkErrorText(char* text, size_t size) {
    const DWORD code = GetLastError();
    // Cut to the field without splitting a character, so that the text stays valid UTF-8.
    const std::string message = SystemMessageText(code, size > 0 ? size - 1 : 0);
    CopyBounded(text, size, message);
    SetLastError(code);
}

LinkErrorKeeper::LinkErrorKeeper() : saved_(GetLastError()) {}

LinkErrorKeeper::~LinkErrorKeeper() { SetLastError(static_cast<DWORD>(saved_)); }

}  // namespace fennwick
