// On Windows a simulated modem is not announced: the registry search names the ports.
#include "host/modem_locator.h"

namespace fennwick {

std::string AnnouncedModemNode(const std::string&, const std::string&) { return {}; }

}  // namespace fennwick
