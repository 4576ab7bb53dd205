/*
 * Points XDG_RUNTIME_DIR at a newly made temporary folder and undoes that on destruction. The
 * environment belongs to the whole process, so objects that overlap must end in reverse order of
 * creation.
 */
#include <stdlib.h>

#include <filesystem>

#include "tests/host/private_runtime_folder.h"

namespace fennwick {

PrivateRuntimeFolder::PrivateRuntimeFolder() {
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    std::string pattern = (std::filesystem::temp_directory_path() / "fennwick-runtime-XXXXXX").string();
    if (mkdtemp(pattern.data())) {  // mode 0700
        folder_ = pattern;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
}

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
    // A variable that was unset before becomes unset again, not empty.
    if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
    std::error_code code;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, code);
}

}  // namespace fennwick
