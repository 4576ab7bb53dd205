// On Windows a port in use fails to open with its own system message; nothing is added here.
#include "host/port_users.h"

namespace fennwick {

std::vector<PortHolder> ProcessesHoldingPort(const std::string&) { return {}; }
std::string PortHoldersText(const std::string&) { return {}; }
std::string ExplainPortTrouble(const std::string&) { return {}; }

}  // namespace fennwick
