#include "host/modem_places.h"

#include "host/modem_arrivals.h"

namespace fennwick {

PlaceListing PlacesOfInstances(const std::vector<ModemInstance>& instances) {
    PlaceListing places;
    for (const ModemInstance& instance : instances)
        if (!instance.location.empty()) places.emplace(instance.location, PlacedModem{"COM" + std::to_string(instance.port), instance.instance});
    return places;
}

PlaceListing PlacesOfUsbTtys(const std::vector<UsbTtyCandidate>& ttys, const std::vector<UsbId>& ids) {
    PlaceListing places;
    for (size_t index : ChooseModems(ttys, ids))
        if (!ttys[index].usbPath.empty()) places.emplace("USB " + ttys[index].usbPath, PlacedModem{ttys[index].devNode, ttys[index].devNode});
    return places;
}

std::vector<PlaceChange> ComparePlaces(const PlaceListing& before, const PlaceListing& now) {
    std::vector<PlaceChange> changes;
    auto was = before.begin();
    auto is = now.begin();
    while (was != before.end() || is != now.end()) {
        if (is == now.end() || (was != before.end() && was->first < is->first)) {
            changes.push_back({was->first, "", false});
            ++was;
        } else if (was == before.end() || is->first < was->first) {
            changes.push_back({is->first, is->second.port, true});
            ++is;
        } else {
            if (was->second.identity != is->second.identity) {
                changes.push_back({was->first, "", false});
                changes.push_back({is->first, is->second.port, true});
            } else if (was->second.port != is->second.port) {
                changes.push_back({is->first, is->second.port, true});
            }
            ++was;
            ++is;
        }
    }
    return changes;
}

namespace {

class RegistryPlaces : public PlaceWatcher {
public:
    std::vector<PlaceChange> Next(int timeoutMs) override {
        if (started_ && !watcher_.WaitForChange(timeoutMs)) return {};
        started_ = true;
        watcher_.Poll();
        PlaceListing now = PlacesOfInstances(watcher_.Present());
        std::vector<PlaceChange> changes = ComparePlaces(places_, now);
        places_ = std::move(now);
        return changes;
    }

private:
    RegistryWatcher watcher_;
    PlaceListing places_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<PlaceWatcher> MakeRegistryPlaceWatcher() { return std::make_unique<RegistryPlaces>(); }

}  // namespace fennwick
