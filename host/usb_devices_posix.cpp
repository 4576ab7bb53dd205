// USB ttys on Linux through libudev: every device of subsystem "tty" that has a USB interface
// among its parents, with the interface's number and driver and the USB device's ids and path.
#include <libudev.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/usb_devices.h"


namespace fennwick {

namespace {

// One deleter serves all three libudev handle types: overload resolution picks the unref call that
// fits the pointer. unique_ptr skips it for null, so a failed udev call leaves nothing to release.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

}  // namespace

std::vector<UsbTtyCandidate> ListUsbTtys(std::string* error) {
    std::vector<UsbTtyCandidate> result;
    UdevPtr<udev> context(udev_new());
    if (!context) {
        if (error) *error = "udev is not available";
        return result;
    }
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0) {
        if (error) *error = "the udev device list could not be read";
        return result;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty) continue;  // gone meanwhile
        // Parents belong to the child and are released with it.
        udev_device* interface = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_interface");
        if (!interface) continue;
        udev_device* device = udev_device_get_parent_with_subsystem_devtype(interface, "usb", "usb_device");
        if (!device) continue;
        UsbTtyAttributes attributes;
        attributes.devNode = udev_device_get_devnode(tty.get());
        attributes.usbPath = udev_device_get_sysname(device);
        attributes.idVendor = udev_device_get_sysattr_value(device, "idVendor");
        attributes.idProduct = udev_device_get_sysattr_value(device, "idProduct");
        attributes.interfaceNumber = udev_device_get_sysattr_value(interface, "bInterfaceNumber");
        attributes.driver = udev_device_get_driver(interface);
        UsbTtyCandidate candidate = UsbTtyFromAttributes(attributes);
        result.push_back(std::move(candidate));
    }
    return result;
}

}  // namespace fennwick
