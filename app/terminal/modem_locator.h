// How the terminal front end finds the modem on Linux, and follows it through its re-enumerations.
// The engine speaks of COMn only: the locator answers one fixed number and, each time it finds the
// modem, re-points that number's link in a private ports folder at the device node it found.
//
// Where it looks, in order:
//  1. a simulated modem that announced itself in the default registry file (when a registry search
//     is given): its COM number's link in the announced ports folder names the device node;
//  2. the USB ttys: the tty of interface 00 of a device with one of the modem's ids (ChooseModem).
// Once a USB modem is found its USB path is remembered; while that path has an interface-00 tty it
// is answered again, whatever the ids and the tty's name are now (FollowModem). After Lock() (the
// update has started) nothing else is taken: a modem gone from its path is answered 0 until it is back
// there. Thread-safe: the detection loop and the engine call Find() from their own threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/usb_devices.h"

namespace fennwick::cli {

struct LocatorParts {
    int number = 3;                                          // the COM number answered
    std::vector<UsbId> ids;                                  // the modem's ids
    std::function<std::vector<UsbTtyCandidate>()> listUsb;   // the USB ttys now
    std::function<bool(const std::string& devNode)> pointLink;  // re-points COM<number>; false on failure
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
    // The number with its link re-pointed at the modem's device node, or 0 when none is there.
    int Find();

    int Number() const { return parts_.number; }
    // The device node and USB path of the last answer ("" before the first).
    std::string DeviceNode() const;
    std::string UsbPath() const;
    // True when a USB device is being followed (FollowNode, or Lock after a USB answer).
    bool FollowingUsb() const;

private:
    enum class Source { kNone, kAnnounced, kUsb };
    int Answer(Source source, const std::string& node, const std::string& usbPath);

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

}  // namespace fennwick::cli
