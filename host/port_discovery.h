// Finding the modem's COM port number from what the USB modem drivers and the device enumeration
// record below HKEY_LOCAL_MACHINE. Read-only; keeps nothing between calls; safe to call from
// several threads at once.
#pragma once

namespace fennwick {

inline constexpr int kDriverServiceCount = 13;
extern const char* const DriverServiceTable[kDriverServiceCount];

// The number n of the modem's port COMn, or 0 when none is found.
int FindModemPort();
// The four fixed fallback searches; overwrites portField and returns true when it ends at 3 or more.
bool FindModemPortFallback(int& portField);
// The number in a PortName value: the first three characters dropped, the rest read as decimal.
int PortNumberFromName(const char* text);

}  // namespace fennwick
