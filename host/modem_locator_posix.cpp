// The announced simulated modem's device on POSIX: the link of its COM number in the ports folder.
#include <filesystem>

#include "common/serial_line.h"
#include "host/modem_locator.h"
#include "host/port_discovery.h"

namespace fennwick {

std::string AnnouncedModemNode(const std::string& registryFile, const std::string& portsDir) {
    namespace fs = std::filesystem;
    std::error_code code;
    if (!fs::exists(registryFile, code)) return {};
    const int number = FindModemPortInRegistry();
    if (number == 0) return {};
    const fs::path link = fs::path(portsDir) / PortLinkName(number);
    const fs::path target = fs::read_symlink(link, code);
    if (code || !fs::exists(link, code)) return {};
    return target.is_absolute() ? target.string() : (fs::path(portsDir) / target).lexically_normal().string();
}

}  // namespace fennwick
