// Where modems are plugged in, place by place, for a run that takes every modem as it comes (the
// station): the places with a modem now, what changed from one look to the next, and a watcher
// that waits for the next change. A place is the modem's physical place: its USB path ("USB 1-2.3")
// for a USB tty found through udev, its LocationInformation for a registry instance.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/port_discovery.h"
#include "host/usb_devices.h"

namespace fennwick {

// What is at a place: the port's name ("COM5", "/dev/ttyACM0") and what tells one device there
// from the next (the registry's instance path, which a modem keeps through its re-enumerations; the
// tty's device node for a USB tty).
struct PlacedModem {
    std::string port;
    std::string identity;
    bool operator==(const PlacedModem&) const = default;
};
// The places with a modem now. Several instances at one place: the first one's.
using PlaceListing = std::map<std::string, PlacedModem>;

struct PlaceChange {
    std::string place;
    std::string port;      // the port there now; "" when none is there
    bool present = false;  // a modem is there now
    bool operator==(const PlaceChange&) const = default;
};

// The registry's modem instances by place (instances without a place are left out).
PlaceListing PlacesOfInstances(const std::vector<ModemInstance>& instances);
// The USB ttys that are the modem's (ChooseModems with ids), by "USB <path>".
PlaceListing PlacesOfUsbTtys(const std::vector<UsbTtyCandidate>& ttys, const std::vector<UsbId>& ids);

// What changed from one listing to the next, in the order of the places' names: a place that
// emptied, one that filled, one whose port changed. Another device at a place (unplugged and
// another plugged in between two looks) is the place emptied, then filled.
std::vector<PlaceChange> ComparePlaces(const PlaceListing& before, const PlaceListing& now);

// Waits for places to change. One watcher is used by one thread.
class PlaceWatcher {
public:
    virtual ~PlaceWatcher() = default;
    // The first call: every place with a modem now, at once. Later calls: the changes that came
    // within timeoutMs (real time; empty when none did).
    virtual std::vector<PlaceChange> Next(int timeoutMs) = 0;
};

// The registry's instances (the simulated modems' registry file on Linux, watched with inotify; the
// registry itself on Windows, read again after each pause of timeoutMs).
std::unique_ptr<PlaceWatcher> MakeRegistryPlaceWatcher();

// Linux: the USB ttys of the modem's ids, told of every change by a udev monitor (netlink, never
// a look at sysfs on a timer). Null with the reason in error when udev cannot be watched, and
// always on Windows.
std::unique_ptr<PlaceWatcher> MakeUdevPlaceWatcher(std::vector<UsbId> ids, std::string& error);

}  // namespace fennwick
