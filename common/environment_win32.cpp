#include <string>

#include "common/environment_platform.h"

namespace fennwick {

// Relative to the working folder.
std::string FallbackStateDir() { return "fennwick"; }

}  // namespace fennwick
