// On Windows the registry search finds the modem; the finder changes nothing.
#include "app/cli/platform/modem_finder.h"
#include "app/core/update_session.h"
#include "host/modem_locator.h"

namespace fennwick::cli {

ModemFinder::ModemFinder() = default;
ModemFinder::~ModemFinder() = default;
void ModemFinder::Release() {}

bool ModemFinder::Start(const CliOptions&, int, std::string& error) {
    error.clear();
    return true;
}

bool ModemFinder::FollowingUsb() const { return false; }
void ModemFinder::Lock() {}
std::function<std::string()> ModemFinder::ChannelLocator() const { return {}; }
std::string ModemFinder::PortLabel(int number) const { return ModemPortName(number); }
std::string ModemFinder::PortLabel(const std::string& portText) const { return portText; }
std::string ModemFinder::Trouble() const { return {}; }

}  // namespace fennwick::cli
