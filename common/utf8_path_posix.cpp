// POSIX paths are bytes: UTF-8 text is used as it stands.
#include <cstdlib>

#include "common/utf8_path.h"

namespace fennwick {

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::filesystem::path PathFromUtf8(std::string_view path) { return std::filesystem::path(std::string(path)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::optional<std::string> EnvironmentUtf8(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace fennwick
