// The COM-port calls of the serial link and the probe's port, called through a table so that the
// answers real drivers give (which a port under Wine never gives) can be put in by a test.
// Production code never changes the table.
#pragma once

#include <windows.h>

namespace fennwick {

struct CommCalls {
    BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = ::ReadFile;
    BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = ::WriteFile;
    BOOL(WINAPI* clearCommError)(HANDLE, LPDWORD, LPCOMSTAT) = ::ClearCommError;
    BOOL(WINAPI* getOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL) = ::GetOverlappedResult;
};

// The calls in use (one table for the process).
inline CommCalls& Comm() {
    static CommCalls calls;
    return calls;
}

// A driver that has the abort-on-error setting (left by a program before us; the line settings
// keep it) fails every read and write with ERROR_OPERATION_ABORTED after one framing or overrun
// error, until the error is cleared. Clears it; true when the call was made and the operation may
// be tried again. The last error stays what it was.
inline bool ClearAbortedLine(HANDLE device) {
    const DWORD saved = GetLastError();
    DWORD errors = 0;
    COMSTAT status{};
    const bool cleared = Comm().clearCommError(device, &errors, &status) != 0;
    SetLastError(saved);
    return cleared;
}

}  // namespace fennwick
