#include "common/serial_line.h"

#include <memory>
#include <mutex>

namespace fennwick {

namespace {

constexpr int kGivenNumbers = 256;
std::mutex givenMutex;
std::shared_ptr<const std::function<std::string()>> givenDevices[kGivenNumbers];

}  // namespace

std::string PortLinkName(int number) { return "com" + std::to_string(number); }

void SetPortDevice(int number, std::function<std::string()> deviceNow) {
    if (number <= 0 || number >= kGivenNumbers) return;
    std::lock_guard lock(givenMutex);
    givenDevices[number] =
        deviceNow ? std::make_shared<const std::function<std::string()>>(std::move(deviceNow)) : nullptr;
}

bool GivenPortDevice(int number, std::string& device) {
    if (number <= 0 || number >= kGivenNumbers) return false;
    std::shared_ptr<const std::function<std::string()>> given;
    {
        std::lock_guard lock(givenMutex);
        given = givenDevices[number];
    }
    if (!given) return false;
    // Asked outside the lock: the function may take its time (a udev listing).
    device = (*given)();
    return true;
}

}  // namespace fennwick
