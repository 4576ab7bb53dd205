// The modem's machine-wide lock for one run of a verb (host/instance_lock.h: ModemLock), taken
// before the modem's port is first opened and held until the run ends, mode switches included.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "host/instance_lock.h"

namespace fennwick::cli {

// Whether the port of this run is found through (or named for) the registry search, so that its
// place is the one the registry records: a --port COMn, or FENNWICK_REGISTRY set without a device
// path given. (Windows: always; ModemPlace knows.)
bool FoundThroughRegistry(const CliOptions& options);

// "process 1234, user bob", "user bob" or "another process": who holds a taken lock.
std::string HolderWords(const ModemLock& lock);
// One line for a lock another process holds: the place and the holder, and why nothing is done.
std::string ModemBusyMessage(const ModemLock& lock);

class ModemClaim {
public:
    // `warn` gets one line when no machine-wide lock can be made for a place (the run goes on
    // under the user's own update lock only). Called on the thread that calls Take.
    // The locks are made in `folders` (POSIX; tests), by default the machine's lock folders.
    explicit ModemClaim(std::function<void(const std::string&)> warn,
                        std::vector<std::string> folders = kModemLockFolders)
        : warn_(std::move(warn)), folders_(std::move(folders)) {}
    ModemClaim(const ModemClaim&) = delete;
    ModemClaim& operator=(const ModemClaim&) = delete;

    // True when the run may open the modem at `place`: its lock is held now, or none can be made
    // (then warned, once per place). A lock held for another place before is let go: the run has
    // moved on to another modem before it started. False when another process holds the modem;
    // from then on always false, and Refusal() says who holds it. Thread-safe.
    bool Take(const std::string& place);
    bool Refused() const;
    std::string Refusal() const;
    // The place held now ("" when none).
    std::string HeldPlace() const;

private:
    std::function<void(const std::string&)> warn_;
    const std::vector<std::string> folders_;
    mutable std::mutex mutex_;
    std::unique_ptr<ModemLock> lock_;
    std::string unlockedPlace_;
    std::string refusal_;
};

}  // namespace fennwick::cli
