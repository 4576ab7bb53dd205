#include "host/port_users.h"

namespace fennwick {

std::string PortBusyText(const std::string& devNode, const std::vector<PortHolder>& holders) {
    if (holders.empty()) return {};
    const size_t shown = holders.size() < kNamedHolders ? holders.size() : kNamedHolders;
    const size_t more = holders.size() - shown;
    std::string text = devNode + " is in use by ";
    for (size_t i = 0; i < shown; ++i) {
        if (i != 0) text += (i + 1 == shown && more == 0) ? " and " : ", ";
        text += (holders[i].name.empty() ? std::string("a process") : holders[i].name) + " (pid " +
                std::to_string(holders[i].pid) + ")";
    }
    if (more != 0) text += " and " + std::to_string(more) + (more == 1 ? " more process" : " more processes");
    return text;
}

std::string PortDeniedText(const std::string& devNode, const std::string& group) {
    std::string text = "access to " + devNode + " is denied";
    if (!group.empty()) text += "; it belongs to the group " + group;
    // The udev advice is always given, the advice to join a group only when the group is known.
    text += ": install the udev rule " + std::string(kUdevRuleName) +
            " (cmake --install puts it in lib/udev/rules.d; it gives the logged-in user access) and replug the modem";
    if (!group.empty()) text += ", or join the group " + group + " and log in again";
    return text;
}

}  // namespace fennwick
