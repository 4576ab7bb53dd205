// The parts of TrustedFolderChain that are the same on every platform: ownership of the levels and
// what they say. Opening, checking and removing levels is in the platform files.
#include "common/trusted_folder.h"

#include <utility>

namespace fennwick {

TrustedFolderChain::~TrustedFolderChain() { Close(); }

TrustedFolderChain::TrustedFolderChain(TrustedFolderChain&& other) noexcept : levels_(std::move(other.levels_)) {
    other.levels_.clear();
}

TrustedFolderChain& TrustedFolderChain::operator=(TrustedFolderChain&& other) noexcept {
    if (this != &other) {
        Close();
        levels_ = std::move(other.levels_);
        other.levels_.clear();
    }
    return *this;
}

int TrustedFolderChain::Descriptor() const { return levels_.empty() ? -1 : levels_.back().fd; }

std::string TrustedFolderChain::Path() const { return levels_.empty() ? std::string() : levels_.back().path; }

std::vector<std::string> TrustedFolderChain::MadeLevels() const {
    std::vector<std::string> made;
    for (const Level& level : levels_)
        if (level.made) made.push_back(level.path);
    return made;
}

}  // namespace fennwick
