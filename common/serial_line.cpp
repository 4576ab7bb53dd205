/*
 * Forms a port's link name in lower case: 5 gives "com5".
 */
#include "common/serial_line.h"

namespace fennwick {

std::string PortLinkName(int number) { return "com" + std::to_string(number); }

}  // namespace fennwick
