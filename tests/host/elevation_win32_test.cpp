// Whether the process has the administrator's rights, against the token answers of an elevated
// and a not elevated console (Wine runs every program elevated; the fake gives the other answer).
#include <gtest/gtest.h>
#include <windows.h>

#include "host/elevation.h"
#include "host/elevation_calls_win32.h"

namespace fennwick {
namespace {

DWORD elevated = 0;
bool tokenOpens = true;

BOOL WINAPI FakeOpen(HANDLE, DWORD, PHANDLE token) {
    *token = nullptr;
    if (!tokenOpens) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    return TRUE;
}

BOOL WINAPI FakeInformation(HANDLE, TOKEN_INFORMATION_CLASS kind, LPVOID data, DWORD size, PDWORD needed) {
    if (kind != TokenElevation || size < sizeof(TOKEN_ELEVATION)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    static_cast<TOKEN_ELEVATION*>(data)->TokenIsElevated = elevated;
    *needed = sizeof(TOKEN_ELEVATION);
    return TRUE;
}

TEST(AdministratorRights, FollowTheTokensElevation) {
    const ElevationCalls saved = Elevation();
    Elevation() = {FakeOpen, FakeInformation};
    const struct {
        const char* console;
        bool opens;
        DWORD elevated;
        bool rights;
    } cases[] = {
        {"not elevated", true, 0, false},
        {"elevated", true, 1, true},
        {"token not to be asked", false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console);
        tokenOpens = c.opens;
        elevated = c.elevated;
        EXPECT_EQ(HasAdministratorRights(), c.rights);
    }
    Elevation() = saved;
    // Wine runs every program elevated.
    EXPECT_TRUE(HasAdministratorRights());
}

}  // namespace
}  // namespace fennwick
