// Where the modem is now, named as a real device: a device node on Linux ("/dev/ttyACM0"), found
// through udev, or the device a simulated modem announced. The modem is followed by its physical
// place (its USB path) through its re-enumerations; every answer is asked of the system at that
// moment, so no answer names a device the modem has left.
//
// Where it looks, in order:
//  1. a simulated modem that announced itself in the default registry file (when a registry search
//     is given): the device its COM number's link in the announced ports folder leads to;
//  2. the USB ttys: the tty of interface 00 of a device with one of the modem's ids (ChooseModem).
// Once a USB modem is found its USB path is remembered; while that path has an interface-00 tty it
// is answered again, whatever the ids and the tty's name are now (FollowModem). After Lock() (the
// update has started) nothing else is taken: a modem gone from its path is answered "" until it is
// back there. Thread-safe: the detection loop and the engine ask from their own threads.
//
// Handed to the engine per channel (SetModemPortLocator(channel, ...)), the locator answers the
// port search after each mode switch with the device itself. The number-based searches of the
// document reach it through ReachAsPortNumber.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/usb_devices.h"

namespace fennwick {

struct LocatorParts {
    std::vector<UsbId> ids;                                  // the modem's ids
    std::function<std::vector<UsbTtyCandidate>()> listUsb;   // the USB ttys now
    // The announced simulated modem's device node now, or "" (no announcement, or none present).
    std::function<std::string()> announcedNode;
};

class ModemLocator {
public:
    explicit ModemLocator(LocatorParts parts) : parts_(std::move(parts)) {}

    // Follows the USB device that devNode belongs to from now on, and nothing else (a --port device
    // path). False when devNode is not a USB tty: then nothing changes.
    bool FollowNode(const std::string& devNode);
    // From now on only what was found last is answered (its USB path, or the announced modem).
    void Lock();
    // The device node the modem is on now, or "" when none is there.
    std::string Find();

    // The device node and USB path of the last answer ("" before the first).
    std::string DeviceNode() const;
    std::string UsbPath() const;
    // True when a USB device is being followed (FollowNode, or Lock after a USB answer).
    bool FollowingUsb() const;

private:
    enum class Source { kNone, kAnnounced, kUsb };
    std::string Answer(Source source, const std::string& node, const std::string& usbPath);

    LocatorParts parts_;
    mutable std::mutex mutex_;
    Source source_ = Source::kNone;
    bool locked_ = false;
    std::string node_, usbPath_;
};

// The modem's ids: the fallback's and the extra ones, without repeats.
std::vector<UsbId> ModemIds(const std::vector<UsbId>& extraIds);

// One line per USB tty for the ports verb: "/dev/ttyACM0  USB 1-2  4B5E:7A31  interface 00  cdc_acm",
// with "  <- the modem" on the one ChooseModem takes. Sorted by USB path, then device node.
std::vector<std::string> DescribeUsbTtys(std::vector<UsbTtyCandidate> candidates, const std::vector<UsbId>& ids);

// The locator as the engine's channel locator takes it: the device now, "" while there is none.
std::function<std::string()> PortNameLocator(std::shared_ptr<ModemLocator> locator);

// Makes COM<number> of this process lead to the device the locator finds at each open
// (SetPortDevice) and, when answerDiscovery, makes FindModemPort and its fallback answer number
// while the locator finds a device (0 otherwise), for the searches that speak of COM numbers.
// Nothing is linked or written anywhere. Undone by StopReachingAsPortNumber.
void ReachAsPortNumber(int number, std::shared_ptr<ModemLocator> locator, bool answerDiscovery);
void StopReachingAsPortNumber(int number, bool answeredDiscovery);

// One modem as a verb sees it before it picks one: where it is reached, its physical place and
// (once asked) its IMEI.
struct ModemSighting {
    std::string port;     // "/dev/ttyACM0", "COM7"
    std::string place;    // "USB 1-2", or the place the registry records ("Port_#0002.Hub_#0001")
    std::string usbPath;  // "1-2"; empty when the modem is not a USB tty of its own
    std::string imei;     // empty when not asked or not answered
};

// What the user picked a modem by (--imei, --usb-path); empty members pick nothing.
struct ModemSelector {
    std::string imei;
    std::string usbPath;  // a USB path ("1-2", "USB 1-2") or the place the registry records
    bool Given() const { return !imei.empty() || !usbPath.empty(); }
};

// True when the sighting is the one the selector names: every given member matches (the IMEI
// exactly; the place as the USB path or as the place text: "USB 1-2", or the registry's).
bool MatchesSelector(const ModemSighting& sighting, const ModemSelector& selector);

// The modem a verb takes: the one that matches the selector (without one, the only modem there
// is). kSeveral when more than one matches: the choice would not be certain, so none is taken.
struct ModemSelection {
    enum class Outcome { kChosen, kNone, kSeveral } outcome = Outcome::kNone;
    size_t index = 0;              // into the sightings, for kChosen
    std::vector<size_t> matching;  // every match, in the sightings' order
};
ModemSelection SelectModem(const std::vector<ModemSighting>& sightings, const ModemSelector& selector);

// The device node behind a simulated modem's announcement: the COM number the registry search
// finds in registryFile, whose link in portsDir leads to the device; "" when there is no
// announcement, no link or no device behind it (and always on Windows).
std::string AnnouncedModemNode(const std::string& registryFile, const std::string& portsDir);

}  // namespace fennwick
