// Under Wine a Windows program can start a Linux program by its Unix path; the process handle it
// gets back tells nothing, so the program is watched through its files and stopped by /bin/kill.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/engine/sim_process.h"

namespace fennwick::testing::sim_process_platform {

namespace {

bool StartUnixCommand(std::string commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Quotes an argument by the rules the command line is split by.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string MakeWorkDir() {
    static int counter = 0;
    std::string path = "/tmp/fennwick-sim-w" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    CreateDirectoryA(LocalPath(path).c_str(), nullptr);
    return path;
}

void RemoveWorkDir(const std::string& linuxPath) {
    WIN32_FIND_DATAA found{};
    std::string local = LocalPath(linuxPath);
    HANDLE search = FindFirstFileA((local + "/*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..") DeleteFileA((local + "/" + name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(local.c_str());
}

std::string LocalPath(const std::string& linuxPath) { return "Z:" + linuxPath; }

bool Launch(const std::vector<std::string>& argv) {
    std::string commandLine;
    for (const std::string& arg : argv) commandLine += (commandLine.empty() ? "" : " ") + Quoted(arg);
    return StartUnixCommand(commandLine);
}

void Terminate(int pid) { StartUnixCommand("/bin/kill -TERM " + std::to_string(pid)); }

std::string PortsDirForTest(const std::string&) {
    const char* ports = std::getenv("FENNWICK_PORTS_DIR");
    return (ports && *ports) ? ports : "";
}

void PauseMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace fennwick::testing::sim_process_platform
