#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/modem_sim_fixture.h"
#include "tests/support/modem_sim_fixture_platform.h"

extern char** environ;

namespace fennwick {

namespace simfixture {

bool MakeUniqueFolder(std::string& local, std::string& unixPath, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, so the
    // pattern must be a writable string and holds the real folder name afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fennwick-sim-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return false;
    }
    local = unixPath = pattern;
    return true;
}

std::string LocalFromUnix(const std::string& unixPath) { return unixPath; }

bool ChoosePortsFolder(const std::string& unixFolder, std::string& unixPorts, std::string&) {
    unixPorts = unixFolder + "/ports";
    return true;
}

bool NeedsWineRegistry() { return false; }

long StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& localFolder, const std::string& unixOutputFile, std::string& error) {
    if (access(program.c_str(), X_OK) != 0) {
        error = "no simulated modem program at " + program + " (build fennwick-modemsim or set FENNWICK_MODEMSIM)";
        return -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, localFolder.c_str());
    if (!unixOutputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, unixOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot start " + program + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

void SignalProgram(long pid, bool forceKill) {
    // kill treats 0 and negative ids as process groups or as every process, so only a real pid may
    // get through.
    if (pid > 0) kill(static_cast<pid_t>(pid), forceKill ? SIGKILL : SIGTERM);
}

bool ProgramEnded(long pid) {
    if (pid <= 0) return true;
    int status = 0;
    // WNOHANG returns 0 at once while the child runs. The call that returns the pid also reaps it,
    // so a later call for the same pid gets ECHILD and still answers true.
    pid_t done = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    // ECHILD: already reaped (or not our child): gone as far as we can tell.
    return done == pid || (done < 0 && errno == ECHILD);
}

std::string ReadRegisteredPortName(const std::string& registryFile, const std::string& service,
                                   const std::string& instance) {
    // Enough of the registry-export text for the two keys the modem writes.
    FILE* file = std::fopen(registryFile.c_str(), "rb");
    if (!file) return {};
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    // Returns the text between a key's header line and the next line that starts with a bracket,
    // or to the end of the file. A missing key gives empty text, in which the searches below find
    // nothing.
    auto section = [&](const std::string& key) -> std::string {
        const std::string header = "[HKEY_LOCAL_MACHINE\\" + key + "]";
        size_t start = text.find(header);
        if (start == std::string::npos) return {};
        start += header.size();
        size_t end = text.find("\n[", start);
        return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    const std::string enumKey = section("SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Enum");
    size_t count = enumKey.find("\"Count\"=dword:");
    // 14 is the length of "Count"=dword: with its quotes, so parsing starts at the hex digits:
    // 00000001 gives 1, and 00000000 means that no device is present.
    if (count == std::string::npos || std::strtoul(enumKey.c_str() + count + 14, nullptr, 16) == 0) return {};
    const std::string parameters =
        section("SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters");
    size_t name = parameters.find("\"PortName\"=\"");
    if (name == std::string::npos) return {};
    // 12 skips "PortName"=" up to and including the opening quote, so COM5 is cut out without
    // quotes.
    name += 12;
    size_t end = parameters.find('"', name);
    return end == std::string::npos ? std::string() : parameters.substr(name, end - name);
}

std::string DevicePathFor(const std::string& localPortsDir, int com) {
    return localPortsDir + "/com" + std::to_string(com);
}

void SetEnvironment(const std::string& name, const std::string* value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace simfixture

bool SimPortClient::Open(const std::string& devicePath) {
    Close();
    // O_NOCTTY keeps the port from becoming the controlling terminal of the test process.
    // O_CLOEXEC keeps programs spawned later from inheriting it and holding it open.
    int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        // CLOCAL ignores the modem status lines, so a missing carrier does not matter; CREAD
        // enables the receiver.
        settings.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&settings, B115200);
        cfsetospeed(&settings, B115200);
        tcsetattr(fd, TCSANOW, &settings);
    }
    // Drops bytes left over from before this open, so that a test reads only what follows.
    tcflush(fd, TCIOFLUSH);
    handle_ = fd;
    return true;
}

void SimPortClient::Close() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
}

bool SimPortClient::IsOpen() const { return handle_ >= 0; }

bool SimPortClient::Write(const std::string& bytes) {
    if (handle_ < 0) return false;
    size_t done = 0;
    int idle = 0;
    while (done < bytes.size()) {
        // A non-blocking write may take only part of the data; done marks where the next attempt
        // continues.
        ssize_t n = write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            idle = 0;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{static_cast<int>(handle_), POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0 && ++idle > 50) return false;  // 5 s without progress
    }
    return true;
}

int SimPortClient::ReadSome(char* buffer, int size, int waitMs) {
    if (handle_ < 0) return -1;
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    // A hang-up also makes poll return a positive count, so a vanished device reaches read below
    // and is reported as -1, while 0 means only that nothing has arrived yet.
    int ready = poll(&p, 1, waitMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    ssize_t n = read(static_cast<int>(handle_), buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;  // EIO or end: the device went away
}

}  // namespace fennwick
