#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "tests/support/modem_sim_fixture.h"
#include "tests/support/modem_sim_fixture_platform.h"
#include "tests/support/windows_command_line.h"

namespace fennwick {

namespace simfixture {

namespace {
std::atomic<unsigned> folderCounter{0};

// Starts a Unix program through Wine. Its handle tells nothing (no exit code, waits return at
// once), so it is closed right away.
bool StartUnixCommand(const std::string& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}
}  // namespace

bool MakeUniqueFolder(std::string& local, std::string& unixPath, std::string& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unixPath = "/tmp/fennwick-sim-w" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(GetTickCount()) + "-" + std::to_string(folderCounter++);
        local = LocalFromUnix(unixPath);
        if (CreateDirectoryA(local.c_str(), nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = "cannot make a temporary folder below Z:\\tmp (error " + std::to_string(GetLastError()) + ")";
    return false;
}

std::string LocalFromUnix(const std::string& unixPath) { return testing::DriveZPath(unixPath); }

bool ChoosePortsFolder(const std::string&, std::string& unixPorts, std::string& error) {
    // The prefix maps COM3..COM12 to links in this folder; the modem must put its link there.
    const char* ports = std::getenv("FENNWICK_PORTS_DIR");
    if (!ports || !*ports) {
        error = "FENNWICK_PORTS_DIR is not set: run the test through scripts/wine-session";
        return false;
    }
    unixPorts = ports;
    return true;
}

bool NeedsWineRegistry() { return true; }

// The simulator keeps the test's working folder here: given one through Wine, its own mirror of
// the registry into the prefix (wine reg.exe, started from there) no longer took, and the
// simulator writes only to the absolute paths it is given.
long StartProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string&,
                  const std::string&, std::string& error) {
    if (!StartUnixCommand(testing::CommandLine(program, arguments))) {
        error = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
        return -1;
    }
    return 0;
}

void SignalProgram(long pid, bool forceKill) {
    if (pid > 0) StartUnixCommand(std::string("/bin/kill ") + (forceKill ? "-KILL " : "-TERM ") + std::to_string(pid));
}

bool ProgramEnded(long pid) {
    if (pid <= 0) return true;
    // /proc of the Linux side, seen through drive Z:. The program is not a child of this process
    // (Wine leaves it to init), so after it ends it may stay a zombie until init reaps it, which
    // can take seconds: a zombie has ended.
    std::ifstream stat("Z:\\proc\\" + std::to_string(pid) + "\\stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const size_t nameEnd = line.rfind(')');  // "pid (name) state ..."
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'Z';
}

std::string ReadRegisteredPortName(const std::string&, const std::string& service, const std::string& instance) {
    DWORD count = 0;
    DWORD size = sizeof count;
    const std::string enumKey = "SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Enum";
    if (RegGetValueA(HKEY_LOCAL_MACHINE, enumKey.c_str(), "Count", RRF_RT_REG_DWORD, nullptr, &count, &size) !=
            ERROR_SUCCESS ||
        count == 0)
        return {};
    char name[256] = {};
    size = sizeof name;
    const std::string parameters = "SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters";
    if (RegGetValueA(HKEY_LOCAL_MACHINE, parameters.c_str(), "PortName", RRF_RT_REG_SZ, nullptr, name, &size) !=
        ERROR_SUCCESS)
        return {};
    return name;
}

std::string DevicePathFor(const std::string&, int com) { return "\\\\.\\COM" + std::to_string(com); }

void SetEnvironment(const std::string& name, const std::string* value) {
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace simfixture

bool SimPortClient::Open(const std::string& devicePath) {
    Close();
    HANDLE h = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Under Wine an open while the device is missing still succeeds; the first call on it fails.
    if (!GetCommState(h, &dcb)) {
        CloseHandle(h);
        return false;
    }
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = dcb.fInX = FALSE;
    SetCommState(h, &dcb);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = 20;
    timeouts.WriteTotalTimeoutConstant = 5000;
    SetCommTimeouts(h, &timeouts);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

void SimPortClient::Close() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

bool SimPortClient::IsOpen() const { return handle_ != -1; }

bool SimPortClient::Write(const std::string& bytes) {
    if (handle_ == -1) return false;
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}

int SimPortClient::ReadSome(char* buffer, int size, int) {
    if (handle_ == -1) return -1;
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
    return static_cast<int>(got);
}

}  // namespace fennwick
