#include "app/core/update_rules.h"

#include "common/path_separator.h"

namespace fennwick {

bool VersionAllowsUpdate(std::string_view softwareVersion) {
    return softwareVersion.find(kRequiredVersionFamily) != std::string_view::npos;
}

std::string PayloadFilePath(std::string_view folder, std::string_view fileName) {
    std::string path(folder);
    path += kPathSeparator;
    path += fileName;
    return path;
}

}  // namespace fennwick
