#include <windows.h>

#include <cerrno>

#include "common/system_message.h"
#include "tests/engine/system_error.h"

namespace fennwick::testing {

std::string InvalidHandleErrorText() { return SystemMessageText(ERROR_INVALID_HANDLE); }

void ClearSystemError() {
    SetLastError(NO_ERROR);
    errno = 0;
}

}  // namespace fennwick::testing
