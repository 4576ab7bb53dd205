#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/utf8_path.h"
#include "tests/e2e/cli/cli_process.h"
#include "tests/support/windows_command_line.h"

namespace fennwick::testing {

namespace {

// Ends when ReadFile fails, which happens once the last write handle of the pipe is closed. Until
// the thread is joined, text belongs to it alone.
void Drain(HANDLE pipe, std::string* text) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text->append(buffer, got);
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const Environment& environment, const std::string& input, int timeoutMs) {
    ProgramResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    CreatePipe(&inRead, &inWrite, &inherit, 0);
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    // The child inherits this process's environment, changed for the call only.
    // Names, values and arguments are UTF-8 and reach the child wide, whatever the ANSI code page.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    for (const auto& [name, value] : environment) {
        const std::wstring wideName = Utf8ToWide(name);
        std::vector<wchar_t> old(32768);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), old.data(), static_cast<DWORD>(old.size()));
        saved.emplace_back(wideName, length > 0 && length < old.size() ? std::optional<std::wstring>(std::wstring(old.data(), length))
                                                                       : std::nullopt);
        SetEnvironmentVariableW(wideName.c_str(), Utf8ToWide(value).c_str());
    }
    // A Unix path of this machine is the same file on drive Z: of the Wine prefix.
    const bool unixPath = !program.empty() && program[0] == '/';
    std::wstring command = Utf8ToWide(CommandLine(unixPath ? DriveZPath(program) : program, arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const WorkingFolder folder;
    const BOOL started = !folder.Path().empty() &&
                         CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        Utf8ToWide(folder.Path()).c_str(), &startup, &process);
    for (const auto& [name, value] : saved) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        result.err = "cannot start " + program;
        return result;
    }
    std::thread outReader(Drain, outRead, &result.out);
    std::thread errReader(Drain, errRead, &result.err);
    DWORD written = 0;
    if (!input.empty()) WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inWrite);
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, 5000);
        result.timedOut = true;
    }
    DWORD code = 0;
    if (!result.timedOut && GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    outReader.join();
    errReader.join();
    CloseHandle(outRead);
    CloseHandle(errRead);
    result.left = folder.CheckedEntries(program);
    result.out = StripCr(result.out);
    result.err = StripCr(result.err);
    return result;
}

// _putenv_s removes the variable when the text is empty, so getenv finds nothing for "" just as
// for nullopt.
void SetProcessVariable(const std::string& name, const std::optional<std::string>& value) {
    // Both the C run time's copy (getenv) and the process block (children) change.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

bool RunProgramWithInterrupt(const std::string&, const std::vector<std::string>&, const Environment&,
                             const std::string&, const std::string&, int, ProgramResult&) {
    return false;
}

}  // namespace fennwick::testing
