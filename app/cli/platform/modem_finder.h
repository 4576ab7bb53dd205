// How one run of a verb finds the modem's port. On Linux, unless FENNWICK_REGISTRY names a
// registry file, a ModemLocator (host/modem_locator.h) answers port discovery, reached as
// COM<kFoundPortNumber> of this process (ReachAsPortNumber: the name leads to the device the modem
// is on at each open, nothing is linked); with --port naming a USB tty, COM<pinned number> follows
// that device's USB path. On Windows (and with FENNWICK_REGISTRY set) nothing changes: the
// registry search answers.
// One file per platform: modem_finder_posix.cpp, modem_finder_win32.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "host/usb_devices.h"

namespace fennwick {
class ModemLocator;
}

namespace fennwick::cli {

// The COM number by which this process reaches the modem the finder found.
inline constexpr int kFoundPortNumber = 3;

class ModemFinder {
public:
    ModemFinder();
    ~ModemFinder();  // Release()
    // Uninstalls the locator and gives its COM number back; for a process that leaves without
    // running destructors. A second call does nothing.
    void Release();
    ModemFinder(const ModemFinder&) = delete;
    ModemFinder& operator=(const ModemFinder&) = delete;

    // Call once, after PinDevicePath when --port names a device (reached as COM<pinnedNumber>).
    // A --port COMn changes nothing. The --usb ids are taken from options. Always true today (error
    // is cleared). Warnings for the user (e.g. a default folder that is not private) are left in
    // Notes().
    bool Start(const CliOptions& options, int pinnedNumber, std::string& error);
    // True when a USB device is followed by its path (a --port device, or after Lock).
    bool FollowingUsb() const;
    // The update has started: from now on only the modem found last is answered.
    void Lock();
    // The engine's locator for the channel that updates the modem: the device it is on now; empty
    // when no locator runs (the registry search and COM names answer then).
    std::function<std::string()> ChannelLocator() const;
    // The device node behind COM<number> when the locator answered that number, else "COMn".
    std::string PortLabel(int number) const;
    // The same for a port text "COMn" (other texts are returned as they are).
    std::string PortLabel(const std::string& portText) const;
    // Why the port found last (or the pinned device) cannot be used: busy or denied; "" if nothing seen.
    std::string Trouble() const;
    const std::vector<std::string>& Notes() const { return notes_; }

private:
    std::shared_ptr<ModemLocator> locator_;
    int number_ = 0;            // the COM number the locator is reached by
    std::string pinnedDevice_;
    std::vector<std::string> notes_;
};

}  // namespace fennwick::cli
