// The serial line as every part of the tool sets it up: the line settings (115200 bit/s, 8 data
// bits, no parity, one stop bit, RTS/CTS, DTR raised, no XON/XOFF) and the rule that names a port's
// device. Used by the engine's link, the probe's port, fennwick-cli's console and the simulated
// modem. One implementation per platform: serial_line_posix.cpp (termios), serial_line_win32.cpp
// (DCB).
//
// The device of COMn: on Windows "\\.\COMn"; on POSIX the link "comn" in a ports folder (by default
// PortsDir(), see common/environment.h) that points at the tty, the way Wine's dosdevices do,
// unless this process has given COMn a device of its own (SetPortDevice).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fennwick {

// The one line speed of the modem's serial ports, in bit/s.
inline constexpr int kSerialLineBaudRate = 115200;

// "com<number>": the name of COMn's link in a ports folder (POSIX).
std::string PortLinkName(int number);
// The device path of COMn on this platform: "\\.\COMn" on Windows; elsewhere the device that
// SetPortDevice gave the number ("" while it names none), else <PortsDir()>/com<n>.
std::string SerialDevicePath(int number);
// The device path for a port name as the engine is given it: on Windows "\\.\" and the name; on
// POSIX "COMn" (any letter case, digits only after it) is SerialDevicePath(n), and an absolute path
// is the device itself. False for any other name, and for a COMn whose given device names none now
// (POSIX, errno ENOENT).
bool SerialDevicePathOf(const char* portName, std::string& path);

// Gives COM<number> a device of this process's own, in place of the ports folder's link (POSIX; on
// Windows COM names are the system's and this changes nothing): deviceNow is asked at every
// resolution of the name, so the name always leads to the device the modem is on at that moment,
// and to nothing ("" answered) while it is on none. No link is made and nothing is written to the
// environment. An empty function gives the number back to the ports folder. deviceNow is called on
// whatever thread resolves the name and must be safe for that. Numbers of 1 to 255 only.
void SetPortDevice(int number, std::function<std::string()> deviceNow);
// The device SetPortDevice's function answers for number now; false when none was given.
bool GivenPortDevice(int number, std::string& device);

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
