// The registry watcher's wait on Windows: the driver lists are read again after a pause (the
// registry is looked at about once a second by the caller's choice of the limit).
#include "common/clock.h"
#include "host/modem_arrivals.h"

namespace fennwick {

struct RegistryWatcher::Notifier {};

RegistryWatcher::RegistryWatcher() : notifier_(std::make_unique<Notifier>()) {}

RegistryWatcher::~RegistryWatcher() = default;

bool RegistryWatcher::WaitForChange(int timeoutMs) {
    CurrentClock().Pause(timeoutMs > 0 ? uint32_t(timeoutMs) : 0, 100);
    return true;
}

}  // namespace fennwick
