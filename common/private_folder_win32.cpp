// Windows keeps nothing in the per-user default folder that needs this check.
#include "common/private_folder.h"

namespace fennwick {

bool EnsurePrivateFolder(const std::string&, std::string& error) {
    error.clear();
    return true;
}

bool IsPrivateFolder(const std::string&, std::string& error) {
    error.clear();
    return true;
}

std::string MakeProcessFolder(const std::string&, std::string& error) {
    error = "no private process folder on Windows";
    return {};
}

void RemoveProcessFolder(const std::string&) {}

}  // namespace fennwick
