// The platform's own wording of a system error, for tests that check which error text a failure
// trace names. One implementation per platform: system_error_posix.cpp, system_error_win32.cpp.
#pragma once

#include <string>

namespace fennwick::testing {

// The system's text for the error of a call on an invalid handle (EBADF on POSIX,
// ERROR_INVALID_HANDLE through FormatMessageW on Windows), as the engine's link words it.
std::string InvalidHandleErrorText();
// Sets the platform's error values (errno, and the last error on Windows) to "no error", as a
// stale value left by earlier successful calls would be.
void ClearSystemError();

}  // namespace fennwick::testing
