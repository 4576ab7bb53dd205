#include "host/modem_locator.h"

#include <algorithm>
#include <cstdio>

#include "common/serial_line.h"
#include "host/port_discovery.h"

namespace fennwick {

bool ModemLocator::FollowNode(const std::string& devNode) {
    const std::vector<UsbTtyCandidate> candidates = parts_.listUsb();
    const auto index = CandidateForNode(candidates, devNode);
    if (!index || candidates[*index].usbPath.empty()) return false;
    std::lock_guard lock(mutex_);
    source_ = Source::kUsb;
    usbPath_ = candidates[*index].usbPath;
    node_ = candidates[*index].devNode;
    locked_ = true;
    return true;
}

void ModemLocator::Lock() {
    std::lock_guard lock(mutex_);
    locked_ = source_ != Source::kNone;
}

std::string ModemLocator::Answer(Source source, const std::string& node, const std::string& usbPath) {
    source_ = source;
    node_ = node;
    usbPath_ = usbPath;
    return node;
}

std::string ModemLocator::Find() {
    std::lock_guard lock(mutex_);
    if (locked_ && source_ == Source::kAnnounced) {
        const std::string node = parts_.announcedNode ? parts_.announcedNode() : std::string();
        return node.empty() ? std::string() : Answer(Source::kAnnounced, node, "");
    }
    if (!locked_ && parts_.announcedNode) {
        const std::string node = parts_.announcedNode();
        if (!node.empty()) return Answer(Source::kAnnounced, node, "");
    }
    const std::vector<UsbTtyCandidate> candidates = parts_.listUsb();
    if (source_ == Source::kUsb) {
        if (const auto index = FollowModem(candidates, usbPath_))
            return Answer(Source::kUsb, candidates[*index].devNode, usbPath_);
        if (locked_) return {};
    }
    if (const auto index = ChooseModem(candidates, parts_.ids))
        return Answer(Source::kUsb, candidates[*index].devNode, candidates[*index].usbPath);
    return {};
}

std::string ModemLocator::DeviceNode() const {
    std::lock_guard lock(mutex_);
    return node_;
}

std::string ModemLocator::UsbPath() const {
    std::lock_guard lock(mutex_);
    return usbPath_;
}

bool ModemLocator::FollowingUsb() const {
    std::lock_guard lock(mutex_);
    return locked_ && source_ == Source::kUsb;
}

std::function<std::string()> PortNameLocator(std::shared_ptr<ModemLocator> locator) {
    return [locator = std::move(locator)] { return locator->Find(); };
}

void ReachAsPortNumber(int number, std::shared_ptr<ModemLocator> locator, bool answerDiscovery) {
    SetPortDevice(number, PortNameLocator(locator));
    if (answerDiscovery) SetModemPortLocator([locator, number] { return locator->Find().empty() ? 0 : number; });
}

void StopReachingAsPortNumber(int number, bool answeredDiscovery) {
    if (answeredDiscovery) SetModemPortLocator(nullptr);
    SetPortDevice(number, nullptr);
}

std::vector<UsbId> ModemIds(const std::vector<UsbId>& extraIds) {
    std::vector<UsbId> ids{kModemUsbId};
    for (const UsbId& id : extraIds) {
        bool known = false;
        for (const UsbId& have : ids) known = known || have == id;
        if (!known) ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> DescribeUsbTtys(std::vector<UsbTtyCandidate> candidates, const std::vector<UsbId>& ids) {
    const auto chosen = ChooseModem(candidates, ids);
    const std::string chosenNode = chosen ? candidates[*chosen].devNode : std::string();
    std::sort(candidates.begin(), candidates.end(), [](const UsbTtyCandidate& a, const UsbTtyCandidate& b) {
        if (a.usbPath != b.usbPath) return UsbPathLess(a.usbPath, b.usbPath);
        return a.devNode < b.devNode;
    });
    std::vector<std::string> lines;
    for (const UsbTtyCandidate& candidate : candidates) {
        char interface[16] = "?";
        if (candidate.interfaceNumber >= 0) std::snprintf(interface, sizeof interface, "%02X", unsigned(candidate.interfaceNumber));
        std::string line = (candidate.devNode.empty() ? std::string("(no device node)") : candidate.devNode) +
                           "  USB " + candidate.usbPath + "  " + UsbIdText(candidate.id) + "  interface " +
                           interface + "  " + (candidate.driver.empty() ? std::string("(no driver)") : candidate.driver);
        if (!chosenNode.empty() && candidate.devNode == chosenNode) line += "  <- the modem";
        lines.push_back(line);
    }
    return lines;
}

bool MatchesSelector(const ModemSighting& sighting, const ModemSelector& selector) {
    if (!selector.imei.empty() && sighting.imei != selector.imei) return false;
    if (!selector.usbPath.empty()) {
        const std::string& wanted = selector.usbPath;
        const bool samePath = !sighting.usbPath.empty() && wanted == sighting.usbPath;
        const bool samePlace = !sighting.place.empty() && wanted == sighting.place;
        if (!samePath && !samePlace) return false;
    }
    return true;
}

ModemSelection SelectModem(const std::vector<ModemSighting>& sightings, const ModemSelector& selector) {
    ModemSelection selection;
    for (size_t k = 0; k < sightings.size(); ++k)
        if (MatchesSelector(sightings[k], selector)) selection.matching.push_back(k);
    if (selection.matching.size() == 1) {
        selection.outcome = ModemSelection::Outcome::kChosen;
        selection.index = selection.matching.front();
    } else {
        selection.outcome = selection.matching.empty() ? ModemSelection::Outcome::kNone : ModemSelection::Outcome::kSeveral;
    }
    return selection;
}

}  // namespace fennwick
