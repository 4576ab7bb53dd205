// Trusted folder chains on POSIX: openat from "/" with O_NOFOLLOW|O_DIRECTORY, checks by fstat on
// the held descriptor, removal by unlinkat on the parent's descriptor.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/trusted_folder.h"

namespace fennwick {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string UserText(uid_t uid) {
    std::string text = "user " + std::to_string(static_cast<unsigned long>(uid));
    // getpwuid_r: the chain may be opened on any thread.
    char buffer[1024];
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        text += " (" + std::string(found->pw_name) + ")";
    return text;
}

// "refusing <level> (on the way to <path>, chosen by <variable>): <why>"
std::string Refusal(const std::string& level, const std::string& path, const TrustedFolderOptions& options,
                    const std::string& why) {
    std::string where;
    if (level != path) where = "on the way to " + path;
    if (!options.variable.empty()) where += (where.empty() ? "" : ", ") + std::string("chosen by ") + options.variable;
    return "refusing " + level + (where.empty() ? "" : " (" + where + ")") + ": " + why;
}

// Empty when the level may be relied on; else why not. `innermost`: it must be the user's own.
std::string Distrust(const struct stat& info, bool innermost) {
    const uid_t me = geteuid();
    const unsigned mode = unsigned(info.st_mode & 07777);
    const bool othersWrite = (mode & 022) != 0;
    if (info.st_uid == me && !othersWrite) return {};
    if (!innermost && info.st_uid == 0 && (!othersWrite || (mode & S_ISVTX))) return {};  // a system folder
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    if (info.st_uid != me)
        return "it belongs to " + UserText(info.st_uid) + ", not to you (" + UserText(me) + ")";
    return std::string("others may write into it (mode ") + octal + ")";
}

// Why openat(parent, name) failed, in words (a link or a file in the folder's place says so).
std::string OpenFailure(int parent, const char* name, int error) {
    struct stat info {};
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return "it is a symbolic link, not a folder";
        if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    }
    if (error == ENOENT) return "it does not exist";
    return std::strerror(error);
}

bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string Child(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// The absolute, lexically normal form of `path` (no ".", "..", doubled or trailing "/").
bool Absolute(const std::string& path, std::string& absolute, std::string& error) {
    std::filesystem::path at(path);
    if (!at.is_absolute()) {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here)) {
            error = "cannot tell the working folder for " + path + ": " + std::strerror(errno);
            return false;
        }
        at = std::filesystem::path(here) / at;
    }
    absolute = at.lexically_normal().string();
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    return true;
}

}  // namespace

void TrustedFolderChain::Close() {
    for (Level& level : levels_)
        if (level.fd >= 0) close(level.fd);
    levels_.clear();
}

bool TrustedFolderChain::RemoveInnermost() {
    if (levels_.size() < 2) return false;
    const Level& level = levels_.back();
    const int parent = levels_[levels_.size() - 2].fd;
    struct stat held {}, named {};
    // Only the very folder that is held: the name may since have been given to another.
    if (fstat(level.fd, &held) != 0 || fstatat(parent, level.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return false;
    if (unlinkat(parent, level.name.c_str(), AT_REMOVEDIR) != 0) return false;  // not empty: it holds more
    close(level.fd);
    levels_.pop_back();
    return true;
}

void TrustedFolderChain::RemoveMadeLevels() {
    while (levels_.size() > 1 && levels_.back().made && RemoveInnermost()) {
    }
}

bool TrustedFolderChain::Open(const std::string& path, const TrustedFolderOptions& options, std::string& error) {
    Close();
    error.clear();
    if (path.empty()) {
        error = "refusing an empty folder name";
        if (!options.variable.empty()) error += " (chosen by " + options.variable + ")";
        return false;
    }
    std::string absolute;
    if (!Absolute(path, absolute, error)) return false;

    const int root = open("/", kFolderFlags);
    if (root < 0) {
        error = std::string("cannot open /: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    std::string why = fstat(root, &info) == 0 ? Distrust(info, absolute == "/") : std::strerror(errno);
    if (!why.empty()) {
        close(root);
        error = Refusal("/", absolute, options, why);
        return false;
    }
    levels_.push_back(Level{root, "/", "/", false});

    for (const auto& part : std::filesystem::path(absolute).relative_path()) {
        const std::string name = part.string();
        if (name.empty()) continue;
        const bool innermost = Child(levels_.back().path, name) == absolute;
        std::string failure;
        if (!DescendOne(name, options, innermost, absolute, failure)) {
            RemoveMadeLevels();
            Close();
            error = failure;
            return false;
        }
    }
    return true;
}

bool TrustedFolderChain::Descend(const std::string& name, const TrustedFolderOptions& options, std::string& error) {
    error.clear();
    if (levels_.empty()) {
        error = "no folder is open to make " + name + " in";
        return false;
    }
    return DescendOne(name, options, true, Child(levels_.back().path, name), error);
}

bool TrustedFolderChain::DescendOne(const std::string& name, const TrustedFolderOptions& options, bool innermost,
                                    const std::string& target, std::string& error) {
    const std::string path = Child(levels_.back().path, name);
    if (!ValidName(name)) {
        error = Refusal(path, target, options, "not a plain folder name");
        return false;
    }
    const int parent = levels_.back().fd;
    bool made = false;
    int fd = openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && options.create) {
        if (mkdirat(parent, name.c_str(), 0700) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            error = "cannot make the folder " + path + ": " + std::strerror(errno);
            if (!options.variable.empty()) error += " (chosen by " + options.variable + ")";
            return false;
        }
        fd = openat(parent, name.c_str(), kFolderFlags);
    }
    if (fd < 0) {
        const int code = errno;
        error = Refusal(path, target, options, OpenFailure(parent, name.c_str(), code));
        if (made) unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return false;
    }
    struct stat info {};
    const std::string why = fstat(fd, &info) == 0 ? Distrust(info, innermost) : std::strerror(errno);
    if (!why.empty()) {
        error = Refusal(path, target, options, why);
        close(fd);
        return false;
    }
    levels_.push_back(Level{fd, path, name, made});
    return true;
}

int CreateFreshFileAt(int folderFd, const char* name, unsigned mode, std::string& error) {
    if (folderFd < 0 || !name || !ValidName(name)) {
        error = "no folder, or not a plain file name";
        return -1;
    }
    if (unlinkat(folderFd, name, 0) != 0 && errno != ENOENT) {
        error = errno == EISDIR ? std::string("a folder of that name is in the way") : std::strerror(errno);
        return -1;
    }
    const int fd = openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

bool RemoveFileAt(int folderFd, const char* name) {
    return folderFd >= 0 && name && ValidName(name) && unlinkat(folderFd, name, 0) == 0;
}

}  // namespace fennwick
