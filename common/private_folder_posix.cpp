// The folder checks on POSIX: lstat, so that a link put in the folder's place is seen as a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/private_folder.h"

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

}  // namespace fennwick
