// The calls that stop a process on Windows, through a table so that the answers of a process this
// user may not end (an elevated program, a service; Wine lets a user end any of his own) can be
// put in by a test. Internal to host/; production code never changes the table.
#pragma once

#include <windows.h>

namespace fennwick {

struct ProcessStopCalls {
    HANDLE(WINAPI* openProcess)(DWORD, BOOL, DWORD) = ::OpenProcess;
    BOOL(WINAPI* terminateProcess)(HANDLE, UINT) = ::TerminateProcess;
    DWORD(WINAPI* waitForSingleObject)(HANDLE, DWORD) = ::WaitForSingleObject;
};

inline ProcessStopCalls& ProcessStop() {
    static ProcessStopCalls calls;
    return calls;
}

// The rights asked for on each match: ending it and waiting for its end, nothing more (all
// access is refused for an elevated process or a service even where ending it is allowed).
inline constexpr DWORD kStopRights = PROCESS_TERMINATE | SYNCHRONIZE;
// How long each stopped process is waited for (TerminateProcess only starts its end).
inline constexpr DWORD kStopWaitMs = 5000;

}  // namespace fennwick
