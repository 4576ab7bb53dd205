// Where a device instance sits when its own key records no LocationInformation: the location
// paths of its parent (the USB device above a modem's interface), which name the socket from the
// root bus down ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)") and stay while the modem stays
// in that socket.
#pragma once

#include <string>

namespace fennwick {

// The first of the parent's DEVPKEY_Device_LocationPaths for the instance path `instance`
// ("USB\VID_4B5E&PID_7A31&MI_00\6&1A2B&0&0000"), in UTF-8; "" when the device is not present,
// has no parent or the parent has no location paths. Windows only; elsewhere always "".
// Read-only, thread-safe.
std::string ParentLocationPath(const std::string& instance);

}  // namespace fennwick
