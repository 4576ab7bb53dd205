// Processes on Windows: a Toolhelp snapshot walked from its first entry; the first match is
// terminated with exit code 0.
#include <windows.h>
#include <tlhelp32.h>

#include "host/process_guard_internal.h"

namespace fennwick {

bool StopFirstProcessNamed(std::string_view wanted) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == self || !SameProcessName(ProcessBaseName(entry.szExeFile), wanted)) continue;
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (process != nullptr) {
            TerminateProcess(process, 0);
            CloseHandle(process);
        }
        break;
    }
    CloseHandle(snapshot);
    return true;
}

}  // namespace fennwick
