#include "host/port_discovery.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "host/device_location.h"
#include "host/registry.h"

namespace fennwick {

// The order is a priority: FindModemPortInRegistry returns the first port name it can read, so an
// earlier service wins over a later one.
const char* const DriverServiceTable[kDriverServiceCount] = {
    "Bryxusbmdm6k",         "KELVAusbmdm6k",        "dornusbmdm6k",          "Quorviausbmdm6k",
    "kelva_r410up_cdc_acm", "telnova_bx220_cdc_acm", "kelva_r52xup_cdc_acm", "voxcom_Q7715-b_cdc_acm",
    "kelva_r52xup_ppo",     "KELVA_R630UP_cdc_acm", "bryx_cdc_acm",          "bryx_bx310_cdc_acm",
    "plv_bryx_cdc_acm",
};

namespace {

// Guards installedLocator and all of channelLocators.
std::mutex locatorMutex;
// Shared ownership lets a search finish with the function it fetched even if another thread
// replaces or removes the locator meanwhile.
std::shared_ptr<const std::function<int()>> installedLocator;

// One per engine channel (the engine's 16).
constexpr int kLocatorChannels = 16;
std::shared_ptr<const std::function<std::string()>> channelLocators[kLocatorChannels];

// Hands out a copy of the pointer, so the lock is not held while the locator runs; a locator may
// therefore call SetModemPortLocator without a deadlock.
std::shared_ptr<const std::function<int()>> CurrentLocator() {
    std::lock_guard lock(locatorMutex);
    return installedLocator;
}

std::shared_ptr<const std::function<std::string()>> ChannelLocator(int channel) {
    if (channel < 0 || channel >= kLocatorChannels) return nullptr;
    std::lock_guard lock(locatorMutex);
    return channelLocators[channel];
}

constexpr const char* kServicesPrefix = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char* kEnumPrefix = "SYSTEM\\CurrentControlSet\\Enum\\";
// A larger Count is treated as unusable wherever the values are walked by number; at 100 the walk
// covers "0" to "99".
constexpr int kMaxInstances = 100;
constexpr uint32_t kShortBuffer = 100;   // main search and the third fallback step
constexpr uint32_t kLongBuffer = 1024;   // first, second and fourth fallback steps

std::string ServiceEnumKey(const char* service) { return std::string(kServicesPrefix) + service + "\\Enum"; }

std::string DeviceParametersKey(const char* instance) {
    return std::string(kEnumPrefix) + instance + "\\Device Parameters";
}

// Reads "PortName" of the instance's Device Parameters key through a key holder; true with the
// port number when both the key and the value could be read.
bool ReadPortThroughHolder(const char* instance, int& port) {
    // port is written only on success, so the starting value of 1 set by the fallback steps
    // survives a failed read.
    RegistryKey key;
    if (!key.Open(RegistryRoot::LocalMachine, DeviceParametersKey(instance).c_str(), RegistryAccess::AllAccess))
        return false;
    char name[kLongBuffer];
    uint32_t size = sizeof name;
    if (!key.ReadText("PortName", name, size)) return false;
    port = PortNumberFromName(name);
    return true;
}

// The first and second fallback steps: Count and value "0" of one service.
bool FallbackFirstInstance(const char* service, int& portField) {
    // 1 lies below the limit of 3, so the step fails unless a port name is read.
    portField = 1;
    uint32_t count = 0;
    bool countRead = false, instanceTaken = false;
    char instance[kLongBuffer];
    {
        RegistryKey key;
        if (key.Open(RegistryRoot::LocalMachine, ServiceEnumKey(service).c_str(), RegistryAccess::AllAccess)) {
            countRead = key.ReadNumber("Count", count);
            if (countRead) {
                uint32_t size = sizeof instance;
                instanceTaken = key.ReadText("0", instance, size);
            }
        }
        key.Close();
    }
    // Count only has to be nonzero; the instance is taken from value "0" however many are listed.
    if (countRead && count != 0 && instanceTaken) ReadPortThroughHolder(instance, portField);
    // COM3 ends the fallback search here, while COM2 is read but still sends it on to the next
    // step.
    return portField >= 3;
}

// The third fallback step: the highest-numbered instance of telnova_bx220_cdc_acm whose upper-cased
// path holds the modem's first interface.
bool FallbackTelnova(int& portField) {
    portField = 1;
    char instance[kShortBuffer];
    bool taken = false;
    if (RegistryHandle key =
            RegistryOpenKey(RegistryRoot::LocalMachine, ServiceEnumKey("telnova_bx220_cdc_acm").c_str(),
                            RegistryAccess::Read)) {
        uint32_t count = 0;
        // The walk is bounded like the main search's, so a damaged Count cannot stall the search.
        if (RegistryReadNumber(key, "Count", count) && count <= kMaxInstances) {
            // The signed index makes a Count of 0 start at -1 and skip the loop. A Count of 3
            // tries "2", "1", "0" and stops at the first match.
            for (int64_t index = int64_t(count) - 1; index >= 0 && !taken; --index) {
                char name[16];
                std::snprintf(name, sizeof name, "%d", int(index));
                uint32_t size = sizeof instance;
                if (!RegistryReadText(key, name, instance, size)) continue;
                std::string upper(instance);
                for (char& c : upper)
                    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
                // Only the copy is upper-cased; instance keeps its own spelling for the key path,
                // and ending the loop here keeps it from being overwritten.
                taken = upper.find("VID_4B5E&PID_7A31&MI_00") != std::string::npos;
            }
        }
        RegistryCloseKey(key);
    }
    if (taken) {
        if (RegistryHandle params = RegistryOpenKey(RegistryRoot::LocalMachine,
                                                    DeviceParametersKey(instance).c_str(), RegistryAccess::Read)) {
            char portName[kShortBuffer];
            uint32_t size = sizeof portName;
            if (RegistryReadText(params, "PortName", portName, size)) portField = PortNumberFromName(portName);
            RegistryCloseKey(params);
        }
    }
    return portField >= 3;
}

// The fourth fallback step: five services share one remembered Count and instance, so the last
// service whose Count reads decides the Count.
bool FallbackShared(int& portField) {
    static const char* const kServices[] = {"kelva_r52xup_cdc_acm", "bryx_cdc_acm", "voxcom_Q7715-b_cdc_acm",
                                            "kelva_r52xup_ppo", "KELVA_R630UP_cdc_acm"};
    portField = 1;
    uint32_t count = 0;
    char instance[kLongBuffer] = "";
    bool haveInstance = false;
    RegistryKey key;
    for (const char* service : kServices) {
        // One holder serves all the services in turn, so it is closed at the end of each round.
        if (key.Open(RegistryRoot::LocalMachine, ServiceEnumKey(service).c_str(), RegistryAccess::AllAccess)) {
            uint32_t readCount = 0;
            if (key.ReadNumber("Count", readCount)) {
                // Count and instance are remembered separately and may come from different
                // services. If the first gives Count 1 and instance A, and the last gives Count 2
                // but no "0", the result is Count 2 with A. A last Count of 0 makes the step fail
                // even though A was found.
                count = readCount;
                // Read into a separate buffer, so that a failed read cannot damage the instance
                // remembered from an earlier service.
                char value[kLongBuffer];
                uint32_t size = sizeof value;
                if (key.ReadText("0", value, size)) {
                    std::memcpy(instance, value, size);
                    haveInstance = true;
                }
            }
        }
        key.Close();
    }
    if (count != 0 && haveInstance) ReadPortThroughHolder(instance, portField);
    return portField >= 3;
}

}  // namespace

// "COM12" gives 12, "COM" gives 0 for being too short, and "COM7x" gives 7 because reading stops
// at the first other character. The dropped prefix is not checked, and a rest without digits gives
// 0.
int PortNumberFromName(const char* text) {
    if (!text || std::strlen(text) <= 3) return 0;
    const char* p = text + 3;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) value = INT_MAX + 1LL;  // saturate instead of overflowing
    }
    // The cap of 2147483648 negates to exactly INT_MIN; without a minus sign the next test turns
    // it into INT_MAX.
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

// An empty function is stored as a null pointer, so the searches need to test only the pointer
// before calling.
void SetModemPortLocator(std::function<int()> locator) {
    std::lock_guard lock(locatorMutex);
    installedLocator = locator ? std::make_shared<const std::function<int()>>(std::move(locator)) : nullptr;
}

void SetModemPortLocator(int channel, std::function<std::string()> locator) {
    if (channel < 0 || channel >= kLocatorChannels) return;
    std::lock_guard lock(locatorMutex);
    channelLocators[channel] =
        locator ? std::make_shared<const std::function<std::string()>>(std::move(locator)) : nullptr;
}

int FindModemPort() {
    if (const auto locator = CurrentLocator()) return (*locator)();
    return FindModemPortInRegistry();
}

std::string FindModemPortName(int channel) {
    if (const auto locator = ChannelLocator(channel)) return (*locator)();
    const int number = FindModemPort();
    if (number == 0) return {};
    char name[32];
    std::snprintf(name, sizeof name, "COM%d", number);
    return name;
}

// A missing key, an unusable Count, no "MI_00" instance or an unreadable PortName each lead to the
// next service; 0 is returned only after all of them.
int FindModemPortInRegistry() {
    for (const char* service : DriverServiceTable) {
        RegistryHandle key =
            RegistryOpenKey(RegistryRoot::LocalMachine, ServiceEnumKey(service).c_str(), RegistryAccess::Read);
        if (!key) continue;
        uint32_t count = 0;
        if (!RegistryReadNumber(key, "Count", count) || count == 0 || count > kMaxInstances) {
            RegistryCloseKey(key);
            continue;
        }
        // Walking down leaves the lowest-numbered "MI_00" instance chosen.
        char chosen[kShortBuffer];
        bool found = false;
        // There is no early exit on purpose of the result: with matches in "2" and "0", "2" is
        // copied first and then replaced by "0".
        for (int index = int(count) - 1; index >= 0; --index) {
            char name[16];
            std::snprintf(name, sizeof name, "%d", index);
            char instance[kShortBuffer];
            uint32_t size = sizeof instance;
            if (!RegistryReadText(key, name, instance, size)) continue;
            if (std::strstr(instance, "MI_00")) {
                // size must count the terminating zero after the read, because chosen is used as a
                // C string below.
                std::memcpy(chosen, instance, size);
                found = true;
            }
        }
        RegistryCloseKey(key);
        if (!found) continue;

        RegistryHandle params =
            RegistryOpenKey(RegistryRoot::LocalMachine, DeviceParametersKey(chosen).c_str(), RegistryAccess::Read);
        if (!params) continue;
        char portName[kShortBuffer];
        uint32_t size = sizeof portName;
        const bool read = RegistryReadText(params, "PortName", portName, size);
        RegistryCloseKey(params);
        if (!read) continue;
        // The first PortName read ends the search, whatever number it gives.
        return PortNumberFromName(portName);
    }
    return 0;
}

std::vector<ModemInstance> ListModemInstances() {
    std::vector<ModemInstance> found;
    for (const char* service : DriverServiceTable) {
        RegistryHandle key =
            RegistryOpenKey(RegistryRoot::LocalMachine, ServiceEnumKey(service).c_str(), RegistryAccess::Read);
        if (!key) continue;
        uint32_t count = 0;
        std::vector<std::string> instances;
        if (RegistryReadNumber(key, "Count", count) && count <= kMaxInstances) {
            for (uint32_t index = 0; index < count; ++index) {
                char name[16];
                std::snprintf(name, sizeof name, "%u", index);
                char instance[kLongBuffer];
                uint32_t size = sizeof instance;
                if (RegistryReadText(key, name, instance, size) && std::strstr(instance, "MI_00"))
                    instances.emplace_back(instance);
            }
        }
        RegistryCloseKey(key);
        for (const std::string& instance : instances) {
            ModemInstance modem{service, instance, 0, {}};
            if (RegistryHandle params = RegistryOpenKey(RegistryRoot::LocalMachine,
                                                        DeviceParametersKey(instance.c_str()).c_str(),
                                                        RegistryAccess::Read)) {
                char portName[kShortBuffer];
                uint32_t size = sizeof portName;
                if (RegistryReadText(params, "PortName", portName, size)) modem.port = PortNumberFromName(portName);
                RegistryCloseKey(params);
            }
            if (modem.port <= 0) continue;
            if (RegistryHandle own = RegistryOpenKey(RegistryRoot::LocalMachine,
                                                     (std::string(kEnumPrefix) + instance).c_str(), RegistryAccess::Read)) {
                char location[kLongBuffer];
                uint32_t size = sizeof location;
                if (RegistryReadText(own, "LocationInformation", location, size)) modem.location = location;
                RegistryCloseKey(own);
            }
            // Some driver stacks leave the interface's location out: the USB device above it then
            // says where it sits.
            if (modem.location.empty()) modem.location = ParentLocationPath(instance);
            found.push_back(std::move(modem));
        }
    }
    return found;
}

int PortAtLocation(const std::vector<ModemInstance>& instances, const std::string& location) {
    // Modems without a recorded location hold an empty text, which an empty search would match.
    if (location.empty()) return 0;
    int port = 0, claims = 0;
    for (const ModemInstance& modem : instances) {
        if (modem.location != location) continue;
        // Entries that agree on the port count as one modem: ports 5 and 5 at the place give 5,
        // while 5 and 7 give 0.
        if (++claims > 1 && modem.port != port) return 0;
        port = modem.port;
    }
    return port;
}

bool FindModemPortFallback(int& portField) {
    if (const auto locator = CurrentLocator()) {
        portField = (*locator)();
        return portField >= 3;
    }
    // Each step sets portField back to 1 first, so after a complete failure it holds what the last
    // step left, not an earlier step's port.
    if (FallbackFirstInstance("kelva_r410up_cdc_acm", portField)) return true;
    if (FallbackFirstInstance("voxcom_Q7715-b_cdc_acm", portField)) return true;
    if (FallbackTelnova(portField)) return true;
    return FallbackShared(portField);
}

}  // namespace fennwick
