/*
 * Takes the wording from strerror; errno is the only value to clear.
 */
#include <cerrno>
#include <cstring>

#include "tests/engine/system_error.h"

namespace fennwick::testing {

std::string InvalidHandleErrorText() { return std::strerror(EBADF); }

void ClearSystemError() { errno = 0; }

}  // namespace fennwick::testing
