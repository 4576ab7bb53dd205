// The system calls behind the engine's serial link (serial_link.cpp holds the algorithm).
// One implementation per platform: serial_link_posix.cpp, serial_link_win32.cpp.
// Each function leaves the platform's last-error value (errno, GetLastError) describing a
// failure, so that LinkErrorText can report it.
#pragma once

#include <cstddef>

#include "engine/channel_context.h"

namespace fennwick {

// Opens the named port exclusively for reading and writing; the name is at most
// kMaxPortNameLength characters. Returns the handle, or kInvalidPortHandle.
PortHandle LinkOpenDevice(const char* portName);
// Sets the read time-outs (return after ~10 ms with whatever came) and the write time-out
// (~200 ms for a whole write).
bool LinkSetTimeouts(PortHandle handle);
// 115200 bit/s, 8 data bits, no parity, one stop bit, RTS/CTS, DTR raised, no XON/XOFF.
bool LinkSetLineSettings(PortHandle handle);
// Discards what waits in the transmit and receive queues.
void LinkPurge(PortHandle handle);
// Closes the device; false when the system reports a failure.
bool LinkCloseDevice(PortHandle handle);
// One write bounded by the write time-out: bytes written (possibly fewer than count) or -1.
// A handle of 0 or kInvalidPortHandle fails with an invalid-handle error.
int LinkWrite(PortHandle handle, const void* bytes, int count);
// One read bounded by the read time-outs: bytes read, 0 when nothing came, or -1.
// A handle of 0 or kInvalidPortHandle fails with an invalid-handle error.
int LinkRead(PortHandle handle, void* destination, int maximum);
// True when the last error says that the device is held by another opener (POSIX: EBUSY from
// a terminal in exclusive mode or the advisory lock, EACCES; Windows: access denied, sharing
// violation). Call right after the failed LinkOpenDevice.
bool LinkErrorIsHeld();
// True when the last error is one a driver gives on a handle whose device has left (Windows:
// a pulled USB device answers every call with such an error). POSIX: always false, a vanished
// terminal's reads fail with EIO and end the exchange by its own count.
bool LinkErrorIsGone();
// The system's message for the last error, without a trailing line end, cut to fit and
// NUL-terminated in text[size].
void LinkErrorText(char* text, size_t size);

// Saves and restores the platform's last-error value around code that may change it.
class LinkErrorKeeper {
public:
    LinkErrorKeeper();
    ~LinkErrorKeeper();
    LinkErrorKeeper(const LinkErrorKeeper&) = delete;
    LinkErrorKeeper& operator=(const LinkErrorKeeper&) = delete;

private:
    unsigned long saved_;
};

}  // namespace fennwick
