// No device tree to ask outside Windows: a registry file's instance has only what it records.
#include "host/device_location.h"

namespace fennwick {

std::string ParentLocationPath(const std::string&) { return {}; }

}  // namespace fennwick
