/*
 * Holds the single-instance lock as an flock on a file in a private runtime folder. The
 * constructor finds the folder, opens the file, tries the lock once and, on success, records its
 * process id for a later copy to read. The descriptor is kept open until the destructor, because
 * closing it gives up the lock.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/private_folder.h"
#include "host/instance_lock.h"

namespace fennwick {

namespace {

constexpr const char* kLockFileName = "fennwick-update.lock";

// The runtime folder ($XDG_RUNTIME_DIR when it is private, else a private /tmp/fennwick-<uid> made
// with mode 0700), or empty with the reason.
std::string RuntimeFolder(std::string& why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or unset value, or a folder that is not private, leads to the folder under /tmp
    // instead.
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime, why)) return runtime;
    const std::string own = "/tmp/fennwick-" + std::to_string(static_cast<unsigned long>(getuid()));
    if (!EnsurePrivateFolder(own, why)) return {};
    return own;
}

long ReadPid(int fd) {
    // One byte is left unread, so the text stays NUL-terminated for strtol.
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? pid : 0;
}

}  // namespace

InstanceLock::InstanceLock() {
    std::string why;
    const std::string folder = RuntimeFolder(why);
    if (folder.empty()) {
        problem_ = "no private folder for the lock file: " + why;
        return;
    }
    where_ = folder + "/" + kLockFileName;
    // O_TRUNC is absent because the file may belong to a running holder, whose id must survive
    // this open. O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with
    // it the lock.
    const int fd = open(where_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem_ = "cannot open the lock file " + where_ + ": " + std::strerror(errno);
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since later calls such as pread may change errno.
        const int error = errno;
        if (error == EWOULDBLOCK) {
            state_ = State::kTakenByOther;
            holderPid_ = ReadPid(fd);
        } else {
            problem_ = "cannot lock " + where_ + ": " + std::strerror(error);
        }
        close(fd);
        return;
    }
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    // Emptied only once the lock is held, so that no digits of a longer, older id remain behind
    // the new one.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds without the id; a second copy then cannot name the holder.
    }
    handle_ = fd;
    state_ = State::kHeld;
}

InstanceLock::~InstanceLock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));  // releases the flock
}

}  // namespace fennwick
