// A fresh folder below the system's temporary folder for one test (or one test process), removed
// with everything in it when the object ends. The one scratch-folder helper of the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace fennwick::testing {

class ScratchFolder {
public:
    // "<temporary folder>/<stem>-<random number>"; throws when no such folder can be made.
    explicit ScratchFolder(std::string_view stem = "fennwick-test") {
        std::random_device seed;
        std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate = base / (std::string(stem) + "-" + std::to_string(random() % 1000000000000ULL));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                folder_ = std::move(candidate);
                return;
            }
        }
        throw std::runtime_error("cannot make a scratch folder below " + base.string());
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    // The folder as text, for programs' arguments and environments.
    std::string Path() const { return folder_.string(); }
    // A file (or folder) in it, as text.
    std::string File(std::string_view name) const { return (folder_ / std::filesystem::path(name)).string(); }

private:
    std::filesystem::path folder_;
};

}  // namespace fennwick::testing
