#include "host/usb_devices.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fennwick {

namespace {

// Accepts one to four digits, so the result fits 16 bits: "12ab" runs through 1, 18 and 298 to
// 4779. value is untouched on failure.
bool ParseHex16(const std::string& text, uint16_t& value) {
    if (text.empty() || text.size() > 4) return false;
    unsigned result = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return false;
        result = result * 16 + digit;
    }
    value = uint16_t(result);
    return true;
}

// The numbers of a USB path: "2-1.4" gives 2, 1, 4. A part that is not a number counts as a
// very large one, so odd names sort last but still in a fixed order.
std::vector<unsigned long> PathNumbers(const std::string& path) {
    std::vector<unsigned long> numbers;
    size_t start = 0;
    // With <=, an empty part at the end still counts: "2-" gives 2 and the very large number.
    while (start <= path.size()) {
        size_t end = path.find_first_of("-.", start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        unsigned long value = 0;
        // Nine digits at most fit even a 32-bit unsigned long. For longer parts value may wrap,
        // but it is then discarded.
        bool digits = !part.empty() && part.size() < 10;
        for (char c : part) {
            if (c < '0' || c > '9') digits = false;
            else value = value * 10 + unsigned(c - '0');
        }
        numbers.push_back(digits ? value : ~0UL);
        start = end + 1;
    }
    return numbers;
}

bool IsInterfaceZero(const UsbTtyCandidate& candidate) { return candidate.interfaceNumber == 0; }

// Lowest USB path first, then lowest device node.
bool CandidateLess(const UsbTtyCandidate& a, const UsbTtyCandidate& b) {
    // Nodes are compared as text, unlike paths, so "ttyUSB10" comes before "ttyUSB2".
    if (a.usbPath != b.usbPath) return UsbPathLess(a.usbPath, b.usbPath);
    return a.devNode < b.devNode;
}

std::string Resolved(const std::string& node) {
    // With the error code, canonical does not throw for a node that is missing; the name is then
    // used as given.
    std::error_code code;
    const auto canonical = std::filesystem::canonical(node, code);
    return code ? node : canonical.string();
}

}  // namespace

bool ParseUsbId(const std::string& text, UsbId& id) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    // Filled separately so that id keeps its old value when either half is invalid. A second colon
    // falls into the product half and fails there.
    UsbId parsed;
    if (!ParseHex16(text.substr(0, colon), parsed.vendor) || !ParseHex16(text.substr(colon + 1), parsed.product))
        return false;
    id = parsed;
    return true;
}

long SysfsHexValue(const char* text, long largest) {
    if (!text) return -1;
    size_t digits = 0;
    long value = 0;
    for (; text[digits] != '\0'; ++digits) {
        const char c = text[digits];
        long digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        if (value > largest / 16 || value * 16 > largest - digit) return -1;  // larger (checked before it overflows)
        value = value * 16 + digit;
    }
    if (digits == 0) return -1;
    for (const char* rest = text + digits; *rest != '\0'; ++rest)
        if (*rest != '\n' && *rest != ' ') return -1;
    return value;
}

UsbTtyCandidate UsbTtyFromAttributes(const UsbTtyAttributes& attributes) {
    auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    UsbTtyCandidate candidate;
    candidate.devNode = text(attributes.devNode);
    candidate.usbPath = text(attributes.usbPath);
    const long vendor = SysfsHexValue(attributes.idVendor, 0xFFFF);
    const long product = SysfsHexValue(attributes.idProduct, 0xFFFF);
    candidate.id = {uint16_t(vendor < 0 ? 0 : vendor), uint16_t(product < 0 ? 0 : product)};
    const long number = SysfsHexValue(attributes.interfaceNumber, 0xFF);
    candidate.interfaceNumber = number < 0 ? -1 : int(number);
    candidate.driver = text(attributes.driver);
    return candidate;
}

std::string UsbIdText(UsbId id) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", unsigned(id.vendor), unsigned(id.product));
    return text;
}

bool UsbPathLess(const std::string& a, const std::string& b) {
    const auto left = PathNumbers(a), right = PathNumbers(b);
    // Numeric order puts "1-2" before "1-10", and a hub port "1-2" before "1-2.1" below it.
    // Different names with equal numbers, such as "1-2" and "1-02", are then ordered as text, so
    // only identical paths tie.
    if (left != right) return left < right;
    return a < b;
}

std::optional<size_t> ChooseModem(const std::vector<UsbTtyCandidate>& candidates, const std::vector<UsbId>& ids) {
    std::optional<size_t> chosen;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const UsbTtyCandidate& candidate = candidates[i];
        if (!IsInterfaceZero(candidate) || candidate.devNode.empty()) continue;
        bool known = false;
        for (const UsbId& id : ids) known = known || id == candidate.id;
        if (!known) continue;
        // Replaced only by a strictly smaller candidate, so the earlier of two equal ones stays.
        if (!chosen || CandidateLess(candidate, candidates[*chosen])) chosen = i;
    }
    return chosen;
}

std::vector<size_t> ChooseModems(const std::vector<UsbTtyCandidate>& candidates, const std::vector<UsbId>& ids) {
    std::vector<size_t> chosen;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const UsbTtyCandidate& candidate = candidates[i];
        // Without a path a candidate cannot be assigned to a device, so it is left out here,
        // though ChooseModem accepts it.
        if (candidate.usbPath.empty()) continue;
        bool seen = false;
        for (size_t k : chosen) seen = seen || candidates[k].usbPath == candidate.usbPath;
        if (seen) continue;
        std::vector<UsbTtyCandidate> atPath;
        std::vector<size_t> indexes;
        for (size_t k = 0; k < candidates.size(); ++k) {
            if (candidates[k].usbPath != candidate.usbPath) continue;
            atPath.push_back(candidates[k]);
            indexes.push_back(k);
        }
        // ChooseModem answers with a position in atPath, which indexes translates back: if
        // candidates 0 and 2 share the path and it returns 1, the result is 2.
        if (const auto there = ChooseModem(atPath, ids)) chosen.push_back(indexes[*there]);
    }
    std::sort(chosen.begin(), chosen.end(),
              [&](size_t a, size_t b) { return CandidateLess(candidates[a], candidates[b]); });
    return chosen;
}

// The USB id is deliberately absent from the test: a device at this path is found even if its id
// has changed. An empty path matches nothing.
std::optional<size_t> FollowModem(const std::vector<UsbTtyCandidate>& candidates, const std::string& usbPath) {
    if (usbPath.empty()) return std::nullopt;
    std::optional<size_t> chosen;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const UsbTtyCandidate& candidate = candidates[i];
        if (!IsInterfaceZero(candidate) || candidate.devNode.empty() || candidate.usbPath != usbPath) continue;
        if (!chosen || CandidateLess(candidate, candidates[*chosen])) chosen = i;
    }
    return chosen;
}

// An exact name wins without touching the file system. Only then are links resolved on both sides,
// so a symbolic link finds the candidate whose node it leads to.
std::optional<size_t> CandidateForNode(const std::vector<UsbTtyCandidate>& candidates, const std::string& devNode) {
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].devNode == devNode) return i;
    const std::string resolved = Resolved(devNode);
    for (size_t i = 0; i < candidates.size(); ++i)
        if (Resolved(candidates[i].devNode) == resolved) return i;
    return std::nullopt;
}

}  // namespace fennwick
