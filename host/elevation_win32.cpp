/*
 * Queries this process's token through the replaceable call table, and answers false only when the
 * query succeeds and reports no elevation.
 */
#include <windows.h>

#include "host/elevation.h"
#include "host/elevation_calls_win32.h"

namespace fennwick {

bool HasAdministratorRights() {
    HANDLE token = nullptr;
    if (!Elevation().openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool asked =
        Elevation().getTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
    if (token) CloseHandle(token);
    return !asked || elevation.TokenIsElevated != 0;
}

}  // namespace fennwick
