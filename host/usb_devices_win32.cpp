// On Windows the modem is found through the registry (port_discovery.cpp); there is no USB tty list.
#include "host/usb_devices.h"

namespace fennwick {

std::vector<UsbTtyCandidate> ListUsbTtys(std::string* error) {
    if (error) *error = "USB serial devices are listed through udev on Linux only";
    return {};
}

}  // namespace fennwick
