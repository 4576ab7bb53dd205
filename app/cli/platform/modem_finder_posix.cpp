// The finder on Linux: udev for USB modems, the default registry file for an announced simulated
// modem. The modem is reached as a COM number of this process that names its device at each open.
#include "app/cli/platform/modem_finder.h"
#include "app/core/update_session.h"
#include "common/environment.h"
#include "common/private_folder.h"
#include "host/modem_locator.h"
#include "host/port_discovery.h"
#include "host/port_users.h"

namespace fennwick::cli {

ModemFinder::ModemFinder() = default;

ModemFinder::~ModemFinder() { Release(); }

void ModemFinder::Release() {
    if (locator_) StopReachingAsPortNumber(number_, true);
    locator_.reset();
}

bool ModemFinder::Start(const CliOptions& options, int pinnedNumber, std::string& error) {
    error.clear();
    if (options.port && options.port->devicePath.empty()) return true;  // COMn as given
    const std::string pinnedDevice = options.port ? options.port->devicePath : std::string();
    pinnedDevice_ = pinnedDevice;
    LocatorParts parts;
    parts.ids = ModemIds(options.usbIds);
    parts.listUsb = [] { return ListUsbTtys(); };

    if (!pinnedDevice.empty()) {
        // PinDevicePath gave COM<pinnedNumber> the device; a USB tty is followed by its USB path.
        auto locator = std::make_shared<ModemLocator>(std::move(parts));
        if (!locator->FollowNode(pinnedDevice)) return true;  // not a USB tty: the device stays as given
        locator_ = locator;
        number_ = pinnedNumber;
        ReachAsPortNumber(number_, locator_, true);
        return true;
    }
    if (const char* registry = std::getenv("FENNWICK_REGISTRY"); registry && *registry) return true;

    // A simulated modem announces itself in the default registry file; the default folder is
    // trusted only while it is private.
    std::string problem;
    const bool announcementTrusted = IsPrivateFolder(DefaultStateDir(), problem);
    if (!problem.empty()) notes_.push_back(problem + " (a simulated modem announced there is not looked for)");
    if (announcementTrusted) {
        const std::string registryFile = RegistryFile(), portsDir = PortsDir();
        parts.announcedNode = [registryFile, portsDir] { return AnnouncedModemNode(registryFile, portsDir); };
    }
    locator_ = std::make_shared<ModemLocator>(std::move(parts));
    number_ = kFoundPortNumber;
    ReachAsPortNumber(number_, locator_, true);
    return true;
}

bool ModemFinder::FollowingUsb() const { return locator_ && locator_->FollowingUsb(); }

void ModemFinder::Lock() {
    if (locator_) locator_->Lock();
}

std::function<std::string()> ModemFinder::ChannelLocator() const {
    if (!locator_) return {};
    return PortNameLocator(locator_);
}

std::string ModemFinder::PortLabel(int number) const {
    if (!pinnedDevice_.empty()) return pinnedDevice_;
    if (locator_ && number == number_) {
        const std::string node = locator_->DeviceNode();
        if (!node.empty()) return node;
    }
    return ModemPortName(number);
}

std::string ModemFinder::PortLabel(const std::string& portText) const {
    if (!locator_ || portText != ModemPortName(number_)) return portText;
    return PortLabel(number_);
}

std::string ModemFinder::Trouble() const {
    std::string node = locator_ ? locator_->DeviceNode() : std::string();
    if (node.empty()) node = pinnedDevice_;
    return ExplainPortTrouble(node);
}

}  // namespace fennwick::cli
