// The platform's path separator for the paths the application forms ("<folder>\modem.wrapped" on
// Windows, "<folder>/modem.wrapped" elsewhere).
#pragma once

namespace fennwick {

extern const char kPlatformPathSeparator;

}  // namespace fennwick
