// The working folder of a child program of the end-to-end tests (cli_process.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "tests/e2e/cli/cli_process.h"

namespace fennwick::testing {

namespace fs = std::filesystem;

// Makes a uniquely named folder under the system's temporary directory, lists what a program left
// in it, and deletes it with its contents on destruction. An empty path_ means no folder could be
// made; listing then gives nothing and destruction does nothing. The name check wants at least one
// digit: log0.txt passes, log.txt (7 characters) does not.
bool IsRejectionLogName(const std::string& name) {
    if (name.size() <= 7 || name.compare(0, 3, "log") != 0 || name.compare(name.size() - 4, 4, ".txt") != 0)
        return false;
    return std::all_of(name.begin() + 3, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

WorkingFolder::WorkingFolder() {
    static std::atomic<unsigned> counter{0};
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / ("fennwick-cwd-" + std::to_string(random()) + "-" + std::to_string(counter++));
        // An existing directory gives false without an error, so a name already taken just leads
        // to the next attempt.
        if (fs::create_directory(candidate, error) && !error) {
            path_ = candidate.string();
            return;
        }
    }
}

WorkingFolder::~WorkingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> WorkingFolder::Entries() const {
    std::vector<std::string> names;
    std::error_code error;
    if (path_.empty()) return names;
    for (const auto& entry : fs::directory_iterator(path_, error)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets callers compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> WorkingFolder::CheckedEntries(const std::string& program) const {
    std::vector<std::string> names = Entries();
    // EXPECT, not ASSERT, which cannot be used in a function returning a value: each stray name is
    // reported and the full list still returned.
    for (const std::string& name : names)
        EXPECT_TRUE(IsRejectionLogName(name)) << program << " left \"" << name << "\" in its working folder " << path_;
    return names;
}

}  // namespace fennwick::testing
