// The serial line as every part of the tool sets it up: the line settings (115200 bit/s, 8 data
// bits, no parity, one stop bit, RTS/CTS, DTR raised, no XON/XOFF) and the rule that names a port's
// device. Used by the engine's link, the probe's port, fennwick-cli's console and the simulated
// modem. One implementation per platform: serial_line_posix.cpp (termios), serial_line_win32.cpp
// (DCB).
//
// The device of COMn: on Windows "\\.\COMn"; on POSIX the link "comn" in a ports folder (by default
// PortsDir(), see common/environment.h) that points at the tty, the way Wine's dosdevices do.
#pragma once

#include <cstdint>
#include <string>

namespace fennwick {

// The one line speed of the modem's serial ports, in bit/s.
inline constexpr int kSerialLineBaudRate = 115200;

// "com<number>": the name of COMn's link in a ports folder (POSIX).
std::string PortLinkName(int number);
// The device path of COMn on this platform: "\\.\COMn" on Windows, <PortsDir()>/com<n> elsewhere.
std::string SerialDevicePath(int number);
// The device path for a port name as the engine is given it: on Windows "\\.\" and the name; on
// POSIX "COMn" (any letter case, digits only after it) names the ports folder's link, and an
// absolute path is the device itself. False for any other name (POSIX).
bool SerialDevicePathOf(const char* portName, std::string& path);

// Whether the device of COM<number> is there now: on POSIX the ports folder's link leads to a
// character device, on Windows the system knows the name (QueryDosDevice). A modem that has left
// the bus has no device; one that is merely held by another program still has one.
bool SerialPortPresent(int number);

// Which end of the line is set up.
enum class SerialLineEnd {
    kHost,   // the tool's end: RTS/CTS flow control, DTR raised, reads return at once with what came
    kModem,  // the simulated modem's end of a pseudo-terminal: no flow control, reads wait for a byte
};

// Sets the line of an open device (a file descriptor on POSIX, a HANDLE on Windows): raw, 115200
// 8N1, no XON/XOFF, and what `end` adds. The settings are read back; false (with the platform's
// last error set) when the device refused them or did not take what the line cannot do without.
// A device without modem lines (a pseudo-terminal) may refuse DTR; that is no failure.
// `settingsText` ("COM5: 115200, n, 8, 1"), when given, goes to the platform's settings parser
// first (Windows: BuildCommDCB); the fixed settings then replace what it set.
bool SetSerialLine(intptr_t device, SerialLineEnd end = SerialLineEnd::kHost, const char* settingsText = nullptr);

}  // namespace fennwick
