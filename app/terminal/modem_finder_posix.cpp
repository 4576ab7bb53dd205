// The finder on Linux: udev for USB modems, the default registry file for an announced simulated
// modem, and a private ports folder whose link follows the modem.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/form_view.h"
#include "app/terminal/modem_finder.h"
#include "app/terminal/modem_locator.h"
#include "common/environment.h"
#include "common/serial_line.h"
#include "common/private_folder.h"
#include "host/port_discovery.h"
#include "host/port_users.h"

namespace fennwick::cli {

namespace {

namespace fs = std::filesystem;

// Points folder/com<number> at target; a link made aside and renamed over the old one, so the
// engine never sees the name missing.
bool PointLink(const std::string& folder, int number, const std::string& target) {
    const std::string link = folder + "/" + PortLinkName(number);
    const std::string temporary = link + ".new";
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) return false;
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The device node behind the announced simulated modem's COM number, or "".
std::string AnnouncedNode(const std::string& registryFile, const std::string& portsDir) {
    std::error_code code;
    if (!fs::exists(registryFile, code)) return {};
    const int number = FindModemPortInRegistry();
    if (number == 0) return {};
    const fs::path link = fs::path(portsDir) / PortLinkName(number);
    const fs::path target = fs::read_symlink(link, code);
    if (code || !fs::exists(link, code)) return {};
    return target.is_absolute() ? target.string() : (fs::path(portsDir) / target).lexically_normal().string();
}

}  // namespace

ModemFinder::ModemFinder() = default;

ModemFinder::~ModemFinder() { Release(); }

void ModemFinder::Release() {
    if (locator_) SetModemPortLocator(nullptr);
    RemoveProcessFolder(folder_);
    folder_.clear();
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
        // PinDevicePath made the private folder; its link follows the device's USB path.
        const std::string ports = PortsDir();
        parts.number = pinnedNumber;
        parts.pointLink = [ports, pinnedNumber](const std::string& node) { return PointLink(ports, pinnedNumber, node); };
        auto locator = std::make_shared<ModemLocator>(std::move(parts));
        if (!locator->FollowNode(pinnedDevice)) return true;  // not a USB tty: the link stays as it is
        locator_ = locator;
        SetModemPortLocator([locator] { return locator->Find(); });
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
        parts.announcedNode = [registryFile, portsDir] { return AnnouncedNode(registryFile, portsDir); };
    }

    // In the private runtime folder, where the next run removes it should this one be killed.
    folder_ = MakeProcessFolder("usb", error);
    if (folder_.empty()) {
        error = "cannot make a private ports folder: " + error;
        return false;
    }
    const std::string ports = folder_ + "/ports";
    if (mkdir(ports.c_str(), 0700) != 0) {
        error = "cannot make " + ports + ": " + std::strerror(errno);
        return false;
    }
    setenv("FENNWICK_PORTS_DIR", ports.c_str(), 1);
    const int number = parts.number;
    parts.pointLink = [ports, number](const std::string& node) { return PointLink(ports, number, node); };
    locator_ = std::make_shared<ModemLocator>(std::move(parts));
    std::shared_ptr<ModemLocator> locator = locator_;
    SetModemPortLocator([locator] { return locator->Find(); });
    return true;
}

bool ModemFinder::FollowingUsb() const { return locator_ && locator_->FollowingUsb(); }

void ModemFinder::Lock() {
    if (locator_) locator_->Lock();
}

std::string ModemFinder::PortLabel(int number) const {
    if (!pinnedDevice_.empty()) return pinnedDevice_;
    if (locator_ && number == locator_->Number()) {
        const std::string node = locator_->DeviceNode();
        if (!node.empty()) return node;
    }
    return PortText(number);
}

std::string ModemFinder::PortLabel(const std::string& portText) const {
    if (!locator_ || portText != PortText(locator_->Number())) return portText;
    return PortLabel(locator_->Number());
}

std::string ModemFinder::Trouble() const {
    std::string node = locator_ ? locator_->DeviceNode() : std::string();
    if (node.empty()) node = pinnedDevice_;
    return ExplainPortTrouble(node);
}

}  // namespace fennwick::cli
