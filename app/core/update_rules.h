// What every front end's update decides and names the same way, free of any user interface: the
// one software family this tool may update, the path of a payload file, and the line speed the
// probe reads the modem's identity at.
#pragma once

#include <string>
#include <string_view>

namespace fennwick {

inline constexpr int kProbeBaudRate = 115200;
inline constexpr const char* kRequiredVersionFamily = "PLV_AT_BX470CAT14";

// True when the version text contains the family text (exact, case-sensitive).
bool VersionAllowsUpdate(std::string_view softwareVersion);

// "<folder><separator><fileName>" with the platform's separator (common/path_separator.h).
std::string PayloadFilePath(std::string_view folder, std::string_view fileName);

}  // namespace fennwick
