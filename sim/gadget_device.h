// The modem as a USB device of this machine's own: a gadget in configfs with two ACM functions
// (interfaces 00 and 02 on the host side, 00 the modem's AT port), bound to a device controller
// (the kernel's dummy_hcd pairs each such controller with a host controller of the same machine).
// The modem speaks on the gadget side's tty of the first function (/dev/ttyGS<n>); the host side
// sees a real USB modem through cdc_acm. Leaving the bus is unbinding the gadget; coming back is
// binding it again, with the product id of the new mode. Needs root and the modules libcomposite,
// usb_f_acm and a controller (dummy_hcd).
#pragma once

#include <cstdint>
#include <string>

namespace fennwick::sim {

struct GadgetSettings {
    std::string name;                             // folder below <configfs>/usb_gadget
    std::string controller;                       // a name in /sys/class/udc, e.g. dummy_udc.0
    std::string configfs = "/sys/kernel/config";  // where configfs is mounted
    uint16_t vendor = 0x4b5e;
    uint16_t product = 0x7a31;                    // normal mode
    uint16_t downloadProduct = 0x7a32;            // download mode
    std::string serial;                           // the device's serial number string
};

class GadgetDevice {
public:
    explicit GadgetDevice(GadgetSettings settings) : s_(std::move(settings)) {}
    ~GadgetDevice() { Remove(); }
    GadgetDevice(const GadgetDevice&) = delete;
    GadgetDevice& operator=(const GadgetDevice&) = delete;

    // Makes the gadget (not bound yet) and learns its tty. False with a message in `error`; a
    // gadget of that name left behind by an earlier run is taken apart first.
    bool Create(std::string& error);
    // Binds with the product id of `mode` (1: download, else normal) and opens the tty, raw and
    // non-blocking. The tty's node may appear a moment after the bind: an open that finds no node
    // is tried again for up to 5 s.
    bool Attach(int mode, std::string& error);
    // Closes the tty and unbinds: the host sees the device leave (its tty hangs up and goes).
    void Detach();
    // Detaches and takes the gadget out of configfs.
    void Remove();
    // Reopens the tty while bound (after a hang-up that the host caused). False when it cannot.
    bool Reopen(std::string& error);

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& TtyPath() const { return tty_; }
    // Bytes written to the tty that the host has not taken yet (the tty's output queue), -1 when
    // the tty cannot say.
    int UnreadByClient() const;
    uint16_t ProductOf(int mode) const { return mode == 1 ? s_.downloadProduct : s_.product; }

private:
    std::string Root() const { return s_.configfs + "/usb_gadget/" + s_.name; }
    bool OpenTty(std::string& error);

    GadgetSettings s_;
    bool created_ = false;
    bool bound_ = false;
    int fd_ = -1;
    std::string tty_;
};

// "7a31" or "0x7a31" -> 0x7a31; false for anything that is not 1 to 4 hex digits.
bool ParseUsbId(const std::string& text, uint16_t& value);

}  // namespace fennwick::sim
