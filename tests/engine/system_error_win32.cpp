/*
 * Fetches the system's message text and trims its trailing line break and spaces; clearing resets
 * both the Windows last error and errno.
 */
#include <windows.h>

#include <cerrno>

#include "tests/engine/system_error.h"

namespace fennwick::testing {

std::string InvalidHandleErrorText() {
    char message[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  ERROR_INVALID_HANDLE, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message,
                                  sizeof message, nullptr);
    // FormatMessageA returns 0 on failure, which gives an empty text here.
    std::string text(message, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

void ClearSystemError() {
    SetLastError(NO_ERROR);
    errno = 0;
}

}  // namespace fennwick::testing
