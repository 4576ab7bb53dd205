// Processes on Windows: a Toolhelp snapshot walked from its first entry; every match is ended with
// exit code 0 and waited for. What could not be stopped is said on standard error.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "common/system_message.h"
#include "host/process_calls_win32.h"
#include "host/process_guard_internal.h"

namespace fennwick {

namespace {

void ReportNotStopped(const char* name, DWORD pid, const std::string& why) {
    std::fprintf(stderr, "could not stop %s (process %lu): %s\n", name, static_cast<unsigned long>(pid), why.c_str());
    std::fflush(stderr);
}

// Ends one process and waits for its end; false (reported) when it could not be stopped.
bool StopOne(const char* name, DWORD pid) {
    HANDLE process = ProcessStop().openProcess(kStopRights, FALSE, pid);
    if (process == nullptr) {
        const DWORD error = GetLastError();
        // A process that ended between the snapshot and the open is gone already.
        if (error == ERROR_INVALID_PARAMETER) return true;
        ReportNotStopped(name, pid, SystemMessageText(error));
        return false;
    }
    bool stopped = true;
    if (!ProcessStop().terminateProcess(process, 0)) {
        const DWORD error = GetLastError();
        // Access is denied as well for a process that is already ending: a short wait tells.
        if (ProcessStop().waitForSingleObject(process, 0) != WAIT_OBJECT_0) {
            ReportNotStopped(name, pid, SystemMessageText(error));
            stopped = false;
        }
    } else if (ProcessStop().waitForSingleObject(process, kStopWaitMs) != WAIT_OBJECT_0) {
        ReportNotStopped(name, pid, "still running " + std::to_string(kStopWaitMs / 1000) + " s after it was ended");
        stopped = false;
    }
    CloseHandle(process);
    return stopped;
}

}  // namespace

bool StopProcessesNamed(std::string_view wanted) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == self || !SameProcessName(ProcessBaseName(entry.szExeFile), wanted)) continue;
        StopOne(entry.szExeFile, entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return true;
}

}  // namespace fennwick
