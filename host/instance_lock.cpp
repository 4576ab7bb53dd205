// The parts of the modem lock that every platform shares: the lock's name and the registry's place
// of a port.
#include <cctype>
#include <span>

#include "common/sha256.h"
#include "host/instance_lock.h"
#include "host/port_discovery.h"

namespace fennwick {

namespace {

constexpr size_t kPlainStemLimit = 64;

bool PlainCharacter(char c) {
    // isalnum is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '#' || c == '-';
}

bool Plain(const std::string& text) {
    // Refusing a leading dot keeps "." and ".." from counting as plain.
    if (text.empty() || text.size() > kPlainStemLimit || text[0] == '.') return false;
    for (char c : text)
        if (!PlainCharacter(c)) return false;
    return true;
}

std::string HashStem(const std::string& place) {
    const Sha256Digest digest =
        Sha256Of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(place.data()), place.size()));
    // 16 hex digits keep 64 bits of the digest, so the stem has 25 characters however long the
    // place is.
    return "fennwick-" + Sha256Hex(digest).substr(0, 16);
}

}  // namespace

// Each form that fails the plain test falls through to the hash: "/dev/pts/4 made 12.5" becomes
// "pts_4 made 12.5", whose blanks are refused, while "COM3" is returned unchanged.
std::string ModemLockStem(const std::string& place) {
    constexpr std::string_view kDevices = "/dev/";
    constexpr std::string_view kUsb = "USB ";
    if (place.compare(0, kDevices.size(), kDevices) == 0) {
        std::string name = place.substr(kDevices.size());
        for (char& c : name)
            if (c == '/') c = '_';
        if (Plain(name)) return name;
    } else if (place.compare(0, kUsb.size(), kUsb) == 0) {
        const std::string path = place.substr(kUsb.size());
        if (Plain(path)) return "fennwick-usb-" + path;
    } else if (Plain(place) && place.rfind("fennwick-", 0) != 0) {
        // A plain place that itself starts with "fennwick-" is hashed instead, as it could equal a
        // stem generated for another place.
        return place;
    }
    return HashStem(place);
}

ModemLock::ModemLock(const std::string& place) : ModemLock(place, kModemLockFolders) {}

ModemLock::ModemLock(const std::string& place, const std::vector<std::string>& folders) : place_(place) {
    Take(folders);
}

ModemLock::~ModemLock() { Release(); }

std::string RegistryLocationOfPort(int number) {
    if (number <= 0) return {};
    const std::vector<ModemInstance> instances = ListModemInstances();
    std::string location;
    for (const ModemInstance& instance : instances) {
        if (instance.port != number) continue;
        // Several instances may name the port as long as they agree on the place; two different
        // recorded places give "" instead of a guess.
        if (!location.empty() && instance.location != location) return {};  // not certain
        location = instance.location;
    }
    // The place must name this port only, as the several-modem run follows it.
    if (location.empty() || PortAtLocation(instances, location) != number) return {};
    return location;
}

}  // namespace fennwick
