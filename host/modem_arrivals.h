// Noticing modems that are plugged in or unplugged, where discovery reads the registry (the
// registry itself on Windows, the registry file on Linux, which the simulated modems keep): a
// watcher that lists the modem instances now, says what changed since its last look, and waits
// for the next change. Cheap enough to look once a second: an unchanged registry file is not
// parsed again. One watcher is used by one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/port_discovery.h"

namespace fennwick {

struct ModemChange {
    enum class Kind {
        Arrived,  // an instance that was not listed is
        Left,     // a listed instance is not any more
        Changed,  // still listed, with another port number or place (it came back between two looks)
    };
    Kind kind = Kind::Arrived;
    ModemInstance modem;     // as listed now (Left: as it was listed last)
    ModemInstance previous;  // Changed: as it was listed last
};

// What changed from one listing to the next. An instance is the same one when its service and its
// instance path are, compared without regard to case (as the registry compares key names). Left
// first (in the order of `before`), then Changed and Arrived (in the order of `now`).
std::vector<ModemChange> CompareModemListings(const std::vector<ModemInstance>& before,
                                              const std::vector<ModemInstance>& now);

class RegistryWatcher {
public:
    RegistryWatcher();
    ~RegistryWatcher();
    RegistryWatcher(const RegistryWatcher&) = delete;
    RegistryWatcher& operator=(const RegistryWatcher&) = delete;

    // Lists the modem instances now (ListModemInstances) and returns what changed since the last
    // call; the first call reports every instance listed as arrived.
    std::vector<ModemChange> Poll();
    // The listing of the last Poll.
    const std::vector<ModemInstance>& Present() const { return present_; }

    // Waits at most timeoutMs for the registry to change. On Linux the registry file's folder is
    // watched (inotify, from the first call on): true as soon as the file was written, replaced or
    // removed since the previous call (a change made before this call counts), false when the time
    // passed without one. Where no change can be watched (Windows, or a folder that is not there),
    // it pauses timeoutMs on the current clock and returns true: look again. Poll after a true.
    bool WaitForChange(int timeoutMs);

private:
    struct Notifier;
    std::vector<ModemInstance> present_;
    std::unique_ptr<Notifier> notifier_;
};

}  // namespace fennwick
