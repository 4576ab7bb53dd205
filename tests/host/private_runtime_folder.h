// A runtime folder of the test's own (POSIX: XDG_RUNTIME_DIR points at a fresh private folder for
// the object's lifetime), so that the update lock of a test meets no other program's. Windows:
// nothing changes (the lock is a named mutex).
#pragma once

#include <optional>
#include <string>

namespace fennwick {

class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder();
    ~PrivateRuntimeFolder();
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

    // The folder XDG_RUNTIME_DIR names meanwhile (empty on Windows, or when it could not be made).
    const std::string& Path() const { return folder_; }

private:
    std::string folder_;
    std::optional<std::string> saved_;
};

}  // namespace fennwick
