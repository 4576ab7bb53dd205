#include <unistd.h>

#include <string>

#include "common/environment_platform.h"

namespace fennwick {

// One folder per user, so that two users of one machine do not share ports or registry files.
std::string FallbackStateDir() { return "/tmp/fennwick-" + std::to_string(getuid()); }

}  // namespace fennwick
