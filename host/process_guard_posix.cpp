// Processes on POSIX: /proc in the order the kernel lists it, the executable's base name from
// /proc/<pid>/exe (or, when that cannot be read, from the first word of /proc/<pid>/cmdline),
// ended with SIGKILL.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/process_guard_internal.h"

namespace fennwick {

namespace {

bool ExeNameMatches(const std::string& procDir, std::string_view wanted) {
    char target[4096];
    ssize_t length = readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    std::string_view path(target, static_cast<size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
        path.remove_suffix(kDeleted.size());
    return SameProcessName(ProcessBaseName(path), wanted);
}

bool CommandNameMatches(const std::string& procDir, std::string_view wanted) {
    // Read with read(2): a process that ends meanwhile makes the read fail (ESRCH), which a
    // std::ifstream reports by throwing from its buffer.
    const int fd = open((procDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string arguments;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        arguments.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    std::string_view first(arguments.c_str());  // up to the first NUL
    return !first.empty() && SameProcessName(ProcessBaseName(first), wanted);
}

}  // namespace

bool StopProcessesNamed(std::string_view wanted) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return false;
    const pid_t self = getpid();
    while (dirent* entry = readdir(processes)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0' || pid == self) continue;
        std::string procDir = std::string("/proc/") + entry->d_name;
        if (ExeNameMatches(procDir, wanted) || CommandNameMatches(procDir, wanted)) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            break;
        }
    }
    closedir(processes);
    return true;
}

}  // namespace fennwick
