// The rejection log's file on POSIX: opened without following a link, checked through the open
// descriptor, and only then truncated, so that a name planted by another user (a link, a hard link
// to someone's file, a FIFO) costs the run its rejection log and nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/rejection_log_file.h"

namespace fennwick {

std::FILE* OpenRejectionFile(const std::string& name, bool append, std::string& refusal) {
    refusal.clear();
    // No O_TRUNC yet: the file is emptied only once it is known to be ours. O_NONBLOCK keeps a
    // FIFO in the file's place from holding the download.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
    const int fd = open(name.c_str(), flags, 0644);
    if (fd < 0) {
        if (errno == ELOOP) refusal = name + " is a symbolic link: not followed, the rejection log is not written";
        // A FIFO without a reader (O_NONBLOCK), or a device without its hardware.
        if (errno == ENXIO) refusal = name + " is not a regular file: not touched, the rejection log is not written";
        return nullptr;
    }
    struct stat info {};
    std::string why;
    if (fstat(fd, &info) != 0) {
        why = "cannot be looked at";
    } else if (!S_ISREG(info.st_mode)) {
        why = "is not a regular file";
    } else if (info.st_uid != geteuid()) {
        why = "belongs to user " + std::to_string(info.st_uid) + ", not to this process (" + std::to_string(geteuid()) + ")";
    } else if (info.st_nlink > 1) {
        why = "has " + std::to_string(info.st_nlink) + " names (hard links)";
    }
    if (!why.empty()) {
        close(fd);
        refusal = name + " " + why + ": not touched, the rejection log is not written";
        errno = EPERM;
        return nullptr;
    }
    if (!append && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, append ? "a" : "w");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

}  // namespace fennwick
