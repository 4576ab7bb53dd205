#include "app/cli/modem_claim.h"

#include <cstdlib>

namespace fennwick::cli {

bool FoundThroughRegistry(const CliOptions& options) {
    if (options.port) return options.port->devicePath.empty();
    const char* registry = std::getenv("FENNWICK_REGISTRY");
    return registry != nullptr && *registry != '\0';
}

std::string HolderWords(const ModemLock& lock) {
    std::string words;
    if (lock.holderPid() != 0) words = "process " + std::to_string(lock.holderPid());
    if (!lock.holderUser().empty()) words += (words.empty() ? "" : ", ") + std::string("user ") + lock.holderUser();
    return words.empty() ? "another process" : words;
}

std::string ModemBusyMessage(const ModemLock& lock) {
    std::string message = "the modem at " + lock.place() + " is held by " + HolderWords(lock);
    if (lock.holderPid() == 0 && !lock.problem().empty())
        message += " (" + lock.problem() + ")";
    else if (!lock.where().empty())
        message += " (" + lock.where() + ")";
    return message + ": another update or tool is using it; let it end first. Nothing was done";
}

bool ModemClaim::Take(const std::string& place) {
    std::lock_guard guard(mutex_);
    if (!refusal_.empty()) return false;
    if (lock_ && lock_->place() == place) return true;
    if (unlockedPlace_ == place) return true;
    auto lock = std::make_unique<ModemLock>(place, folders_);
    switch (lock->state()) {
    case ModemLock::State::kHeld:
        lock_ = std::move(lock);
        unlockedPlace_.clear();
        return true;
    case ModemLock::State::kTakenByOther:
        refusal_ = ModemBusyMessage(*lock);
        return false;
    case ModemLock::State::kUnusable:
        lock_.reset();
        unlockedPlace_ = place;
        if (warn_)
            warn_("no machine-wide lock for the modem: " + lock->problem() +
                  "; the run goes on, but another user's update of this modem is not kept out");
        return true;
    }
    return false;
}

bool ModemClaim::Refused() const {
    std::lock_guard guard(mutex_);
    return !refusal_.empty();
}

std::string ModemClaim::Refusal() const {
    std::lock_guard guard(mutex_);
    return refusal_;
}

std::string ModemClaim::HeldPlace() const {
    std::lock_guard guard(mutex_);
    return lock_ ? lock_->place() : std::string();
}

}  // namespace fennwick::cli
