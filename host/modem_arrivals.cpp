#include "host/modem_arrivals.h"

#include <map>

namespace fennwick {

namespace {

std::string Key(const ModemInstance& modem) {
    std::string key = modem.service + "\\" + modem.instance;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

}  // namespace

std::vector<ModemChange> CompareModemListings(const std::vector<ModemInstance>& before,
                                              const std::vector<ModemInstance>& now) {
    std::map<std::string, const ModemInstance*> earlier, later;
    for (const ModemInstance& modem : before) earlier.emplace(Key(modem), &modem);
    for (const ModemInstance& modem : now) later.emplace(Key(modem), &modem);
    std::vector<ModemChange> changes;
    for (const ModemInstance& modem : before)
        if (!later.count(Key(modem))) changes.push_back({ModemChange::Kind::Left, modem, {}});
    for (const ModemInstance& modem : now) {
        auto it = earlier.find(Key(modem));
        if (it == earlier.end()) {
            changes.push_back({ModemChange::Kind::Arrived, modem, {}});
        } else if (it->second->port != modem.port || it->second->location != modem.location) {
            changes.push_back({ModemChange::Kind::Changed, modem, *it->second});
        }
    }
    return changes;
}

std::vector<ModemChange> RegistryWatcher::Poll() {
    std::vector<ModemInstance> now = ListModemInstances();
    std::vector<ModemChange> changes = CompareModemListings(present_, now);
    present_ = std::move(now);
    return changes;
}

}  // namespace fennwick
