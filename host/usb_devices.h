// USB serial devices as the system enumerates them (on Linux: udev), and the choice of the modem's
// port among them. The model and the choice are portable and pure; only ListUsbTtys() asks the
// system (usb_devices_posix.cpp through libudev; on Windows the registry search is used instead and
// the list is empty).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fennwick {

struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// The modem's ids as the port search's fallback names them (VID_4B5E&PID_7A31).
inline constexpr UsbId kModemUsbId{0x4B5E, 0x7A31};

// One tty that belongs to a USB interface.
struct UsbTtyCandidate {
    std::string devNode;     // "/dev/ttyACM0"
    std::string usbPath;     // the device's bus and port chain, "1-2" or "2-1.4"
    UsbId id;                // of the USB device the interface belongs to
    int interfaceNumber = -1;  // bInterfaceNumber; -1 when unknown
    std::string driver;      // kernel driver of the interface: "cdc_acm", "option", ...
};

// "4B5E:7A31" (hex digits, either case, one to four each). False for anything else.
bool ParseUsbId(const std::string& text, UsbId& id);
// "4B5E:7A31".
std::string UsbIdText(UsbId id);

// Orders USB paths by bus, then port by port numerically: "1-2" < "1-2.3" < "1-10" < "2-1".
bool UsbPathLess(const std::string& a, const std::string& b);

// The modem among the candidates: the tty of interface 00 of a device whose ids are in `ids`;
// of several, the one at the lowest USB path (then the lowest device node), so the same modem is
// chosen every time while the same modems are plugged in. Index into candidates, or none.
std::optional<size_t> ChooseModem(const std::vector<UsbTtyCandidate>& candidates, const std::vector<UsbId>& ids);

// Every modem among the candidates (several at once): for each USB path, the tty ChooseModem would
// take there. Indexes into candidates, ordered by USB path.
std::vector<size_t> ChooseModems(const std::vector<UsbTtyCandidate>& candidates, const std::vector<UsbId>& ids);

// The modem after a re-enumeration: the tty of interface 00 of the device at `usbPath`, whatever
// its ids and device node are now. Index into candidates, or none.
std::optional<size_t> FollowModem(const std::vector<UsbTtyCandidate>& candidates, const std::string& usbPath);

// The candidate whose device node is `devNode` (compared as given and after resolving links in
// both, so /dev/serial/by-id names match). Index, or none.
std::optional<size_t> CandidateForNode(const std::vector<UsbTtyCandidate>& candidates, const std::string& devNode);

// What the system tells of one tty below a USB interface, as text: udev's device node, the USB
// device's sysfs name (its path), the sysfs attributes idVendor, idProduct (of the device) and
// bInterfaceNumber (of the interface), and the interface's driver. nullptr: not known.
struct UsbTtyAttributes {
    const char* devNode = nullptr;
    const char* usbPath = nullptr;
    const char* idVendor = nullptr;
    const char* idProduct = nullptr;
    const char* interfaceNumber = nullptr;
    const char* driver = nullptr;
};

// A sysfs attribute of hexadecimal digits as the kernel writes it ("4b5e\n", "00\n"): the digits,
// then nothing but line ends and spaces. -1 when it is missing, is anything else (a sign, "0x",
// leading space) or is larger than `largest` (0 <= largest).
long SysfsHexValue(const char* text, long largest);
// The candidate those texts describe: an id that is missing, unreadable or beyond 16 bits counts as
// 0, such an interface number (beyond 8 bits) as -1, missing texts as empty.
UsbTtyCandidate UsbTtyFromAttributes(const UsbTtyAttributes& attributes);

// Every tty below a USB interface that the system knows, in no particular order. On failure an
// empty list and a reason in *error (when given). Safe to call from several threads at once.
std::vector<UsbTtyCandidate> ListUsbTtys(std::string* error = nullptr);

}  // namespace fennwick
