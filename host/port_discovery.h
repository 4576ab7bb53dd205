// Finding the modem's COM port number from what the USB modem drivers and the device enumeration
// record below HKEY_LOCAL_MACHINE. Read-only; keeps nothing between calls; safe to call from
// several threads at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fennwick {

inline constexpr int kDriverServiceCount = 13;
extern const char* const DriverServiceTable[kDriverServiceCount];

// The number n of the modem's port COMn, or 0 when none is found: the locator's answer when one is
// installed, else the registry search (FindModemPortInRegistry).
int FindModemPort();
// The name of the port of the modem updated on `channel`, as com_Open takes it, or "" while none is
// found: the channel's own locator when one is installed (SetModemPortLocator(channel, ...)), which
// names the device the modem is on now ("/dev/ttyACM1", "COM7"); else "COM" and FindModemPort()'s
// number. The engine asks this after each mode switch, so that with several modems each channel
// finds its own.
std::string FindModemPortName(int channel);
// The four fixed fallback searches; overwrites portField and returns true when it ends at 3 or more.
// With a locator installed, portField takes the locator's answer instead.
bool FindModemPortFallback(int& portField);
// The search through the driver services' Enum keys, whatever locator is installed.
int FindModemPortInRegistry();

// Installs a locator that answers FindModemPort and FindModemPortFallback in place of the registry
// (with a COM number the process reaches its device by, see ReachAsPortNumber in
// host/modem_locator.h). An empty function restores the registry search. The locator is called on
// whatever thread searches and must be safe for that.
void SetModemPortLocator(std::function<int()> locator);
// Installs a locator for one channel only (an empty function removes it); invalid channels are
// ignored. It answers FindModemPortName(channel) with a port name ("" for none), never
// FindModemPort() or the fallback.
void SetModemPortLocator(int channel, std::function<std::string()> locator);
// One modem port as the registry describes it: the instance (first interface, "MI_00") listed by a
// driver service's Enum key, the number of its PortName, and the place of its USB device: the
// "LocationInformation" value of the instance key (Windows records the bus driver's location text
// there, "Port_#0002.Hub_#0001"), or where the key has none the first location path of the USB
// device above the instance (Windows: "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"; see
// ParentLocationPath); empty when neither is known.
struct ModemInstance {
    std::string service;
    std::string instance;
    int port = 0;
    std::string location;
};

// Every modem port the driver services list now (instances holding "MI_00" with a readable
// PortName), in the order of the service table and of the Enum values. Read-only, thread-safe.
std::vector<ModemInstance> ListModemInstances();

// The port number of the one modem at `location` now: 0 when none is there, when several claim
// the place (the answer would not be certain), or when location is empty.
int PortAtLocation(const std::vector<ModemInstance>& instances, const std::string& location);

// The number in a PortName value: the first three characters dropped, the rest read as decimal.
int PortNumberFromName(const char* text);

}  // namespace fennwick
