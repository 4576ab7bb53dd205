// Processes on POSIX: /proc in the order the kernel lists it, the executable's base name from
// /proc/<pid>/exe (or, when that cannot be read, from the first word of /proc/<pid>/cmdline),
// ended with SIGKILL.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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
    std::ifstream file(procDir + "/cmdline", std::ios::binary);
    if (!file) return false;
    std::string arguments((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string_view first(arguments.c_str());  // up to the first NUL
    return !first.empty() && SameProcessName(ProcessBaseName(first), wanted);
}

}  // namespace

bool StopFirstProcessNamed(std::string_view wanted) {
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
