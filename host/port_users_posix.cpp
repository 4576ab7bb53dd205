// Who holds a tty: the device behind every /proc/<pid>/fd link of other processes compared with
// the device node's (major and minor number).
// Processes of other users whose fd folder cannot be read are not seen (root sees all).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "host/port_users.h"

namespace fennwick {

namespace {

// Picks the process folders out of /proc and skips names such as "self", "." and ".."; an empty
// text is no number.
bool IsNumber(const char* text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// True when one of the descriptors in fdFolder is the character device `device`: the file each
// link leads to is looked at (stat through the link), never the link's text, so that another name
// for the device (a link to it, a path in another mount namespace) counts and a different device
// never does.
bool HoldsDevice(const std::string& fdFolder, dev_t device) {
    DIR* fds = opendir(fdFolder.c_str());
    if (!fds) return false;
    bool holds = false;
    while (dirent* entry = readdir(fds)) {
        if (!IsNumber(entry->d_name)) continue;
        struct stat info {};
        if (stat((fdFolder + "/" + entry->d_name).c_str(), &info) != 0) continue;
        if (S_ISCHR(info.st_mode) && info.st_rdev == device) {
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
    struct stat node {};
    if (devNode.empty() || stat(devNode.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return holders;
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    const int self = int(getpid());
    while (dirent* entry = readdir(proc)) {
        if (!IsNumber(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        if (pid == self) continue;
        if (HoldsDevice(std::string("/proc/") + entry->d_name + "/fd", node.st_rdev))
            holders.push_back({pid, ProcessName(entry->d_name)});
    }
    closedir(proc);
    return holders;
}

std::string PortHoldersText(const std::string& devNode) {
    const std::vector<PortHolder> holders = ProcessesHoldingPort(devNode);
    if (holders.empty()) return {};
    char resolved[PATH_MAX];
    return PortBusyText(realpath(devNode.c_str(), resolved) ? std::string(resolved) : devNode, holders);
}

std::string ExplainPortTrouble(const std::string& devNode) {
    if (devNode.empty()) return {};
    // The texts name the device itself, also when devNode is a link to it (a ports folder's comN).
    char resolved[PATH_MAX];
    const std::string device = realpath(devNode.c_str(), resolved) ? std::string(resolved) : devNode;
    const std::vector<PortHolder> holders = ProcessesHoldingPort(devNode);
    if (!holders.empty()) return PortBusyText(device, holders);
    // A holder that this user may not look at (ModemManager runs as root) still shows as EBUSY
    // when it set the tty exclusive.
    const int fd = open(devNode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int openError = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    if (openError == EBUSY)
        return device + " is in use by another process (one this user may not see; ModemManager is the usual one)";
    if (openError == EACCES || (access(devNode.c_str(), R_OK | W_OK) != 0 && errno == EACCES)) {
        struct stat info {};
        std::string group;
        if (stat(devNode.c_str(), &info) == 0) {
            if (const struct group* entry = getgrgid(info.st_gid)) group = entry->gr_name;
            else group = std::to_string(info.st_gid);
        }
        return PortDeniedText(device, group);
    }
    return {};
}

}  // namespace fennwick
