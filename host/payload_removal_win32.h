// The calls that remove payload files and their folder on Windows, through a table so that the
// answers of a file held by a scanner (which Wine never gives) can be put in by a test.
// Internal to host/; production code never changes the table.
#pragma once

#include <windows.h>

namespace fennwick::payload_platform {

struct RemovalCalls {
    BOOL(WINAPI* deleteFile)(LPCSTR) = ::DeleteFileA;
    BOOL(WINAPI* removeDirectory)(LPCSTR) = ::RemoveDirectoryA;
    VOID(WINAPI* pause)(DWORD) = ::Sleep;
};

inline RemovalCalls& Removal() {
    static RemovalCalls calls;
    return calls;
}

// A freshly written file may be held for a moment by a virus scanner: deleting it fails with a
// sharing violation (or access denied while a delete is pending), removing its folder with "not
// empty". One removal retries such answers every kRemovalPauseMs for kRemovalPauses pauses in
// all (about a second), then gives up.
inline constexpr DWORD kRemovalPauseMs = 50;
inline constexpr int kRemovalPauses = 20;

}  // namespace fennwick::payload_platform
