// The serial link on Windows: a synchronous COM device opened through its device path.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/serial_line.h"
#include "common/text.h"
#include "engine/serial_link_platform.h"

namespace fennwick {

namespace {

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
    DWORD written = 0;
    if (WriteFile(Device(handle), bytes, static_cast<DWORD>(count), &written, nullptr)) {
        return static_cast<int>(written);
    }
    // The write time-out ends the write early; what went out counts.
    DWORD error = GetLastError();
    if (error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT) return static_cast<int>(written);
    return -1;
}

int LinkRead(PortHandle handle, void* destination, int maximum) {
    if (!Usable(handle)) return -1;
    DWORD got = 0;
    if (!ReadFile(Device(handle), destination, static_cast<DWORD>(maximum), &got, nullptr)) return -1;
    return static_cast<int>(got);
}

bool LinkErrorIsHeld() {
    const DWORD code = GetLastError();
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

void LinkErrorText(char* text, size_t size) {
    DWORD code = GetLastError();
    // A roomy buffer first, so that a long message is cut rather than lost.
    char message[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, sizeof message, nullptr);
    if (length == 0) std::snprintf(message, sizeof message, "system error %lu", static_cast<unsigned long>(code));
    std::string_view view(message);
    while (!view.empty() && (view.back() == '\n' || view.back() == '\r' || view.back() == ' ')) view.remove_suffix(1);
    CopyBounded(text, size, view);
    SetLastError(code);
}

LinkErrorKeeper::LinkErrorKeeper() : saved_(GetLastError()) {}

LinkErrorKeeper::~LinkErrorKeeper() { SetLastError(static_cast<DWORD>(saved_)); }

}  // namespace fennwick
