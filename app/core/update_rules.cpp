#include "app/core/update_rules.h"

#include <cstdio>

#include "common/path_separator.h"
#include "host/payload.h"

namespace fennwick {

bool VersionAllowsUpdate(std::string_view softwareVersion) {
    return softwareVersion.find(kRequiredVersionFamily) != std::string_view::npos;
}

std::string UpdatePassedText(uint32_t elapsedMs) {
    const uint32_t elapsedSeconds = elapsedMs / 1000;
    const uint32_t minutes = elapsedSeconds / 60;
    const uint32_t seconds = elapsedSeconds % 60;
    char text[128];
    std::snprintf(text, sizeof text, kUpdatePassedFormat, static_cast<int>(minutes),
                  static_cast<int>(seconds));
    return text;
}

std::string PayloadFilePath(std::string_view folder, std::string_view fileName) {
    std::string path(folder);
    path += kPathSeparator;
    path += fileName;
    return path;
}

std::string PayloadFileList(std::string_view folder) {
    std::string list;
    for (const PayloadFile& file : PayloadFileTable) {  // the table's order is the sending order
        if (!list.empty()) list += ';';
        list += PayloadFilePath(folder, file.fileName);
    }
    return list;
}

}  // namespace fennwick
