/*
 * Starts a child with CreateProcessA and follows it through its process handle. Start stores the
 * handle, WaitEnded waits on it and reads the exit code from it, and the destructor closes it, so
 * it stays open after the child has ended.
 */
#include <windows.h>

#include <filesystem>

#include "tests/host/process_guard_child.h"

namespace fennwick::testing {

std::string SleeperProgramPath() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / "process_guard_sleeper.exe").string();
}

ChildProcess::~ChildProcess() {
    if (handle_ == nullptr) return;
    if (!ended_) {
        TerminateProcess(handle_, 1);
        // TerminateProcess returns before the process is gone, so this waits up to five seconds
        // for the end.
        WaitForSingleObject(handle_, 5000);
    }
    CloseHandle(handle_);
}

bool ChildProcess::Start(const std::string& program, const std::string& argument) {
    // The quotes keep a program path with spaces in one piece; the argument is passed unquoted.
    std::string commandLine = "\"" + program + "\" " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    handle_ = info.hProcess;
    id_ = info.dwProcessId;
    return true;
}

bool ChildProcess::WaitEnded(int timeoutMs) {
    if (ended_) return true;
    if (WaitForSingleObject(handle_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    ended_ = true;
    // The sleeper itself exits with 7, 3 or 4, so 0 tells a stopped one apart.
    stopped_ = code == 0;
    exitCode_ = static_cast<int>(code);
    how_ = "exit code " + std::to_string(code);
    return true;
}

}  // namespace fennwick::testing
