/*
 * Reports the rights as present without asking the system anything.
 */
#include "host/elevation.h"

namespace fennwick {

bool HasAdministratorRights() { return true; }

}  // namespace fennwick
