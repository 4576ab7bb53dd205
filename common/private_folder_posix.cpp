// The folder checks on POSIX: lstat, so that a link put in the folder's place is seen as a link.
// The process folders: openat/mkdirat/unlinkat through the runtime folder's descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/environment.h"
#include "common/private_folder.h"
#include "common/trusted_folder.h"

namespace fennwick {

namespace {

FolderFacts Facts(const std::string& path) {
    FolderFacts facts;
    struct stat info {};
    // Any lstat failure, not just a missing path, leaves the facts at their defaults and so reads
    // as "does not exist".
    if (lstat(path.c_str(), &info) != 0) return facts;
    facts.exists = true;
    facts.isLink = S_ISLNK(info.st_mode);
    facts.isDirectory = S_ISDIR(info.st_mode);
    facts.owner = unsigned(info.st_uid);
    facts.mode = unsigned(info.st_mode & 07777);
    return facts;
}

}  // namespace

bool IsPrivateFolder(const std::string& path, std::string& error) {
    error.clear();
    const FolderFacts facts = Facts(path);
    // The error stays empty here, which is how callers tell a missing folder from a refused one.
    if (!facts.exists) return false;
    error = PrivateFolderProblem(path, facts, unsigned(getuid()));
    return error.empty();
}

bool EnsurePrivateFolder(const std::string& path, std::string& error) {
    const std::filesystem::path folder(path);
    std::error_code code;
    // The code is not looked at: if a parent could not be made, the mkdir below fails and reports
    // it.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), code);
    // EEXIST goes on to the check, because what stands there may be a link, a file or another
    // user's folder.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    if (IsPrivateFolder(path, error)) return true;
    // Reached when the path has no facts to judge, for instance because it vanished after mkdir.
    if (error.empty()) error = "cannot make the folder " + path;
    return false;
}

namespace {

constexpr char kProcessFolderPrefix[] = "cli-";
constexpr int kMaxTreeDepth = 8;  // what a process folder holds: ports/comN, registry.reg

// Removes the entry `name` of the folder `parent` and, when it is a folder, everything in it;
// links are removed, never followed. False when something stayed.
bool RemoveTreeAt(int parent, const char* name, int depth) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return unlinkat(parent, name, 0) == 0;
    if (depth > kMaxTreeDepth) return false;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const int listFd = dup(fd);
    DIR* list = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!list) {
        if (listFd >= 0) close(listFd);
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(list)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    closedir(list);
    bool all = true;
    for (const std::string& entryName : names) all = RemoveTreeAt(fd, entryName.c_str(), depth + 1) && all;
    close(fd);
    return all && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// The pid of a process folder's name "cli-<pid>-<purpose>"; 0 when the name is not one.
pid_t ProcessOfFolder(const std::string& name) {
    const size_t prefix = sizeof kProcessFolderPrefix - 1;
    if (name.compare(0, prefix, kProcessFolderPrefix) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix, &end, 10);
    if (pid <= 0 || end == name.c_str() + prefix || *end != '-') return 0;
    return pid_t(pid);
}

// Removes the process folders of processes that no longer run from the folder `fd`.
void RemoveStaleProcessFolders(int fd) {
    const int listFd = dup(fd);
    DIR* list = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!list) {
        if (listFd >= 0) close(listFd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(list)) {
        const pid_t pid = ProcessOfFolder(entry->d_name);
        if (pid != 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(entry->d_name);
    }
    closedir(list);
    for (const std::string& name : stale) RemoveTreeAt(fd, name.c_str(), 0);
}

bool OpenRuntimeFolder(TrustedFolderChain& chain, std::string& error) {
    TrustedFolderOptions options;
    options.create = true;
    // The variable that chose DefaultStateDir(), for a refusal to name.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        options.variable = "XDG_RUNTIME_DIR";
    else if (const char* home = std::getenv("HOME"); home && *home)
        options.variable = "HOME";
    return chain.Open(DefaultStateDir(), options, error);
}

}  // namespace

std::string MakeProcessFolder(const std::string& purpose, std::string& error) {
    error.clear();
    TrustedFolderChain chain;
    if (!OpenRuntimeFolder(chain, error)) return {};
    RemoveStaleProcessFolders(chain.Descriptor());
    const std::string name = kProcessFolderPrefix + std::to_string(getpid()) + "-" + purpose;
    // A folder of this name is left from an earlier use in this process, or by a process of this
    // pid that is gone: it is made afresh.
    RemoveTreeAt(chain.Descriptor(), name.c_str(), 0);
    if (mkdirat(chain.Descriptor(), name.c_str(), 0700) != 0) {
        error = "cannot make the folder " + chain.Path() + "/" + name + ": " + std::strerror(errno);
        return {};
    }
    return chain.Path() + "/" + name;
}

void RemoveProcessFolder(const std::string& folder) {
    if (folder.empty()) return;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || ProcessOfFolder(folder.substr(slash + 1)) == 0) return;
    TrustedFolderChain chain;
    std::string error;
    TrustedFolderOptions options;
    if (!chain.Open(folder.substr(0, slash), options, error)) return;
    RemoveTreeAt(chain.Descriptor(), folder.c_str() + slash + 1, 0);
}

}  // namespace fennwick
