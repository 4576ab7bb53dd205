// The token calls behind HasAdministratorRights, through a table so that the answer of a console
// that is not elevated (Wine runs every program elevated) can be put in by a test. Internal to
// host/; production code never changes the table.
#pragma once

#include <windows.h>

namespace fennwick {

struct ElevationCalls {
    BOOL(WINAPI* openProcessToken)(HANDLE, DWORD, PHANDLE) = ::OpenProcessToken;
    BOOL(WINAPI* getTokenInformation)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD) = ::GetTokenInformation;
};

inline ElevationCalls& Elevation() {
    static ElevationCalls calls;
    return calls;
}

}  // namespace fennwick
