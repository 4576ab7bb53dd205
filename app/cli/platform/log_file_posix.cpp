// The log file on POSIX: the state folder is reached through a TrustedFolderChain and the file made
// through the folder's descriptor; the file named with --log is made through its folder's
// descriptor. An empty file is removed through the same descriptor, and only while its name still
// leads to the very file that was made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/cli/platform/console.h"
#include "app/cli/output/log_file.h"
#include "common/trusted_folder.h"

namespace fennwick::cli {

struct LogFile::Place {
    TrustedFolderChain chain;  // the state folder, when the file is there
    int folderFd = -1;         // the folder that holds the file (the chain's innermost, or our own)
    bool ownFd = false;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    ~Place() {
        if (ownFd && folderFd >= 0) close(folderFd);
    }
};

namespace {

constexpr int kMaxNameTries = 100;

// Wraps fd as a stream for appending; closes fd on failure.
std::FILE* Stream(int fd) {
    std::FILE* file = fdopen(fd, "ab");
    if (!file) close(fd);
    return file;
}

void Remember(LogFile::Place& place, int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        place.device = info.st_dev;
        place.inode = info.st_ino;
    }
}

}  // namespace

LogFile::LogFile() = default;
LogFile::~LogFile() { Close(); }

void LogFile::ReleasePlace() { place_.reset(); }

bool LogFile::OpenNamed(const std::string& path, std::string& error) {
    Close();
    problem_.clear();
    written_ = 0;
    auto place = std::make_unique<Place>();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    place->name = slash == std::string::npos ? path : path.substr(slash + 1);
    place->folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    place->ownFd = true;
    if (place->folderFd < 0 || place->name.empty()) {
        error = "cannot write the log file " + path + ": " + (place->name.empty() ? "it names a folder" : std::strerror(errno));
        return false;
    }
    bool created = true;
    int fd = openat(place->folderFd, place->name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = openat(place->folderFd, place->name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    std::FILE* file = fd < 0 ? nullptr : Stream(fd);
    if (!file) {
        error = "cannot write the log file " + path + ": " + std::strerror(errno);
        return false;
    }
    Remember(*place, fileno(file));
    file_ = file;
    path_ = path;
    created_ = created;
    place_ = std::move(place);
    return true;
}

bool LogFile::CreateInStateFolder(const std::string& name, std::string& error) {
    Close();
    problem_.clear();
    written_ = 0;
    const std::string folder = UserStateFolder();
    if (folder.empty()) {
        error = "no folder for the log file: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    TrustedFolderOptions options;
    options.create = true;
    const char* state = std::getenv("XDG_STATE_HOME");
    options.variable = state && *state == '/' ? "XDG_STATE_HOME" : "HOME";
    auto place = std::make_unique<Place>();
    if (!place->chain.Open(folder, options, error)) return false;
    place->folderFd = place->chain.Descriptor();
    // Names are stamped to the second: a second run in the same second gets "-2" and so on.
    const size_t dot = name.rfind('.');
    int fd = -1;
    for (int attempt = 1; attempt <= kMaxNameTries && fd < 0; ++attempt) {
        place->name = attempt == 1 ? name : name.substr(0, dot) + "-" + std::to_string(attempt) + name.substr(dot);
        fd = openat(place->folderFd, place->name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    std::FILE* file = fd < 0 ? nullptr : Stream(fd);
    if (!file) {
        error = "cannot write the log file " + folder + "/" + place->name + ": " + std::strerror(errno);
        place->chain.RemoveMadeLevels();
        return false;
    }
    Remember(*place, fileno(file));
    file_ = file;
    path_ = folder + "/" + place->name;
    created_ = true;
    place_ = std::move(place);
    return true;
}

void LogFile::RemoveEmpty() {
    struct stat held {};
    struct stat named {};
    const bool empty = fstat(fileno(file_), &held) == 0 && held.st_size == 0;
    std::fclose(file_);
    if (!empty || !place_ || place_->folderFd < 0) return;
    if (fstatat(place_->folderFd, place_->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (named.st_dev != place_->device || named.st_ino != place_->inode) return;  // no longer ours
    if (unlinkat(place_->folderFd, place_->name.c_str(), 0) != 0) return;
    removed_ = true;
    place_->chain.RemoveMadeLevels();
}

}  // namespace fennwick::cli
