/*
 * Leaves the environment alone, so Path() stays empty here.
 */
#include "tests/host/private_runtime_folder.h"

namespace fennwick {

PrivateRuntimeFolder::PrivateRuntimeFolder() = default;
PrivateRuntimeFolder::~PrivateRuntimeFolder() = default;

}  // namespace fennwick
