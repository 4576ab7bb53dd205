// Finding the modem's COM port number from what the USB modem drivers and the device enumeration
// record below HKEY_LOCAL_MACHINE. Read-only; keeps nothing between calls; safe to call from
// several threads at once.
#pragma once

#include <functional>

namespace fennwick {

inline constexpr int kDriverServiceCount = 13;
extern const char* const DriverServiceTable[kDriverServiceCount];

// The number n of the modem's port COMn, or 0 when none is found: the locator's answer when one is
// installed, else the registry search (FindModemPortInRegistry).
int FindModemPort();
// The same for the modem updated on `channel`: the channel's own locator when one is installed
// (SetModemPortLocator(channel, ...)), else FindModemPort(). The engine asks this after each mode
// switch, so that with several modems each channel finds its own.
int FindModemPort(int channel);
// The four fixed fallback searches; overwrites portField and returns true when it ends at 3 or more.
// With a locator installed, portField takes the locator's answer instead.
bool FindModemPortFallback(int& portField);
// The search through the driver services' Enum keys, whatever locator is installed.
int FindModemPortInRegistry();

// Installs a locator that answers FindModemPort and FindModemPortFallback in place of the registry
// (the terminal front end on Linux finds the modem through udev this way, so the engine's searches
// after each mode switch reach it too). An empty function restores the registry search. The
// locator is called on whatever thread searches and must be safe for that.
void SetModemPortLocator(std::function<int()> locator);
// Installs a locator for one channel only (an empty function removes it); invalid channels are
// ignored. Answers FindModemPort(channel), never FindModemPort() or the fallback.
void SetModemPortLocator(int channel, std::function<int()> locator);
// The number in a PortName value: the first three characters dropped, the rest read as decimal.
int PortNumberFromName(const char* text);

}  // namespace fennwick
