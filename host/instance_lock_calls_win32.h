// The call that makes the modem lock's mutex on Windows, through a table so that a test can see
// what it asks for and put in the answers of another user's or session's mutex. Internal to host/;
// production code never changes the table.
#pragma once

#include <windows.h>

namespace fennwick {

struct ModemLockCalls {
    HANDLE(WINAPI* createMutexEx)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD) = ::CreateMutexExW;
};

inline ModemLockCalls& ModemLockSystem() {
    static ModemLockCalls calls;
    return calls;
}

// The modem lock's mutex: every user may wait on it (SYNCHRONIZE for Everyone), the system and
// the administrators may do anything with it, and its maker owns it. A taker asks for SYNCHRONIZE
// alone, which is all that holding it needs, so that one user's mutex does not refuse another
// user's taker with "access denied" where it could say "held".
inline constexpr const wchar_t* kModemLockSecurity = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;WD)";
inline constexpr DWORD kModemLockRights = SYNCHRONIZE;

}  // namespace fennwick
