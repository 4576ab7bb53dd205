// The platform's part of common/environment.cpp, one implementation per platform
// (environment_posix.cpp, environment_win32.cpp).
#pragma once

#include <string>

namespace fennwick {

// The state folder when neither XDG_RUNTIME_DIR nor HOME names one.
std::string FallbackStateDir();

}  // namespace fennwick
