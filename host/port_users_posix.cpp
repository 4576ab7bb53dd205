// Who holds a tty: every /proc/<pid>/fd link of other processes compared with the device node.
// Processes of other users whose fd folder cannot be read are not seen (root sees all).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits.h>

#include "host/port_users.h"

namespace fennwick {

namespace {

// When the path cannot be resolved, for example because the node is gone, it is returned unchanged
// and still compared as text.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Picks the process folders out of /proc and skips names such as "self", "." and ".."; an empty
// text is no number.
bool IsNumber(const char* text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

bool HoldsPath(const std::string& fdFolder, const std::string& node, const std::string& resolved) {
    DIR* fds = opendir(fdFolder.c_str());
    // A process that has ended or belongs to another user ends up here and counts as not holding
    // the port.
    if (!fds) return false;
    bool holds = false;
    while (dirent* entry = readdir(fds)) {
        if (!IsNumber(entry->d_name)) continue;
        char target[PATH_MAX];
        // readlink adds no terminating zero, so one byte is kept free for it.
        const ssize_t length = readlink((fdFolder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        // The links show the real device path, so a devNode that is itself a link, say to
        // /dev/ttyACM0, matches only through resolved.
        if (node == target || resolved == target) {
            holds = true;
            break;
        }
    }
    closedir(fds);
    return holds;
}

// The name is empty if the process ended in the meantime; PortBusyText allows for that.
std::string ProcessName(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

}  // namespace

std::vector<PortHolder> ProcessesHoldingPort(const std::string& devNode) {
    std::vector<PortHolder> holders;
    const std::string resolved = Resolved(devNode);
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    const int self = int(getpid());
    while (dirent* entry = readdir(proc)) {
        if (!IsNumber(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        if (pid == self) continue;
        if (HoldsPath(std::string("/proc/") + entry->d_name + "/fd", devNode, resolved))
            holders.push_back({pid, ProcessName(entry->d_name)});
    }
    closedir(proc);
    return holders;
}

// Looks for visible holders first, then tries an open, then checks permissions; each step runs
// only if the one before explained nothing.
std::string ExplainPortTrouble(const std::string& devNode) {
    if (devNode.empty()) return {};
    const std::vector<PortHolder> holders = ProcessesHoldingPort(devNode);
    if (!holders.empty()) return PortBusyText(devNode, holders);
    // A holder that this user may not look at (ModemManager runs as root) still shows as EBUSY
    // when it set the tty exclusive.
    const int fd = open(devNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is kept at once because later calls may change it. The open is only a trial:
    // O_NONBLOCK avoids waiting for a carrier, and O_NOCTTY keeps the tty from becoming the
    // controlling terminal.
    const int openError = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    if (openError == EBUSY)
        return devNode + " is in use by another process (one this user may not see; ModemManager is the usual one)";
    // access tests the real user's rights, while open uses the effective user's, so either can
    // report the denial.
    if (openError == EACCES || (access(devNode.c_str(), R_OK | W_OK) != 0 && errno == EACCES)) {
        struct stat info {};
        std::string group;
        // If stat fails, group stays empty and the message leaves it out; a group without a name
        // is shown by its number.
        if (stat(devNode.c_str(), &info) == 0) {
            if (const struct group* entry = getgrgid(info.st_gid)) group = entry->gr_name;
            else group = std::to_string(info.st_gid);
        }
        return PortDeniedText(devNode, group);
    }
    return {};
}

}  // namespace fennwick
