#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/environment.h"
#include "common/private_folder.h"
#include "common/serial_line.h"
#include "host/instance_lock.h"
#include "host/usb_devices.h"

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

// ---- ModemLock ------------------------------------------------------------------------------

namespace {

constexpr const char* kLockPrefix = "LCK..";
constexpr const char* kTemporaryPrefix = "LTMP.fennwick.";
// A stale file is taken over, and a taker that loses a race tries again, at most this often.
constexpr int kTakeAttempts = 5;
// Between two attempts while another taker is in the middle of taking over a stale file.
constexpr long kRaceWaitNs = 20 * 1000 * 1000;

std::string UserName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        return found->pw_name;
    return "uid " + std::to_string(static_cast<unsigned long>(uid));
}

// The process id a lock file names: decimal text, leading blanks allowed, then a line end or
// nothing. 0 when it names none.
long PidInFile(int fd) {
    char text[64] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    const char* at = text;
    while (*at == ' ' || *at == '\t') ++at;
    if (!std::isdigit(static_cast<unsigned char>(*at))) return 0;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(at, &end, 10);
    if (errno != 0 || pid <= 0) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    return *end == '\0' ? pid : 0;
}

bool ProcessAlive(long pid) {
    if (pid <= 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno != ESRCH;  // EPERM: it lives, as another user's process
}

// A lock folder may be used when it is a folder owned by root or this user in which nobody else
// can remove another's files (not writable by others, or sticky). Empty when trusted.
std::string FolderDistrust(const std::string& path, const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) return path + " is not a folder";
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return path + " belongs to " + UserName(info.st_uid) + ", not to root";
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0)
        return path + " may be changed by every user (writable by others, not sticky)";
    return {};
}

// What is at the lock's name in a folder.
struct Existing {
    bool present = false;
    bool lockFile = false;  // a regular file (not a link, FIFO, ...)
    long pid = 0;
    uid_t owner = 0;
    int fd = -1;            // open (read only) when lockFile; the caller closes it
    std::string what;       // when present and not a lock file: what it is instead
};

Existing Look(int folder, const std::string& name) {
    Existing found;
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return found;
        found.present = true;
        struct stat info {};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) found.owner = info.st_uid;
        found.what = error == ELOOP ? "a link, not a lock file" : std::string("unreadable: ") + std::strerror(error);
        return found;
    }
    found.present = true;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        found.owner = info.st_uid;
        found.what = "not a regular file, not a lock file";
        close(fd);
        return found;
    }
    found.lockFile = true;
    found.owner = info.st_uid;
    found.pid = PidInFile(fd);
    found.fd = fd;
    return found;
}

// True when the name in `folder` still is the file open as fd.
bool SameFile(int folder, const std::string& name, int fd) {
    struct stat named {}, open {};
    return fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// A new file in `folder` holding this process's id, under a temporary name; -1 with errno set.
int MakeOwnFile(int folder, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = std::string(kTemporaryPrefix) + std::to_string(static_cast<long>(getpid())) + "." +
                    std::to_string(counter.fetch_add(1));
        const int fd = openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
        // Readable by every user, whatever the umask: a second taker reads the holder's id.
        if (fchmod(fd, 0644) != 0 || write(fd, text, static_cast<size_t>(length)) != length ||
            flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            unlinkat(folder, temporary.c_str(), 0);
            close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void ModemLock::Take(const std::vector<std::string>& folders) {
    const std::string name = kLockPrefix + ModemLockStem(place_);
    std::vector<std::string> reasons;
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<std::pair<int, std::string>> others;  // folders looked at but not written in
    auto closeOthers = [&others] {
        for (auto& [fd, path] : others) close(fd);
        others.clear();
    };
    auto takenBy = [this](const Existing& existing, const std::string& path) {
        state_ = State::kTakenByOther;
        where_ = path;
        holderPid_ = existing.pid;
        holderUser_ = UserName(existing.owner);
        if (!existing.lockFile)
            problem_ = path + " (of " + holderUser_ + ") is " + existing.what;
        else if (existing.pid == 0)
            problem_ = "the lock file " + path + " (of " + holderUser_ + ") names no process";
    };

    for (const std::string& path : folders) {
        const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            reasons.push_back(path + ": " + std::strerror(errno));
            continue;
        }
        struct stat info {};
        if (fstat(folder, &info) != 0) {
            reasons.push_back(path + ": " + std::strerror(errno));
            close(folder);
            continue;
        }
        if (std::find(seen.begin(), seen.end(), std::make_pair(info.st_dev, info.st_ino)) != seen.end()) {
            close(folder);  // /var/lock is often /run/lock by another name
            continue;
        }
        seen.emplace_back(info.st_dev, info.st_ino);
        const std::string lockPath = path + "/" + name;
        if (const std::string distrust = FolderDistrust(path, info); !distrust.empty()) {
            reasons.push_back(distrust);
            close(folder);
            continue;
        }
        if (state_ == State::kHeld) {
            others.emplace_back(folder, lockPath);
            continue;
        }
        std::string temporary;
        const int own = MakeOwnFile(folder, temporary);
        if (own < 0) {
            reasons.push_back(path + ": " + std::strerror(errno));
            others.emplace_back(folder, lockPath);  // a holder there still counts
            continue;
        }
        for (int attempt = 0; attempt < kTakeAttempts && state_ != State::kHeld; ++attempt) {
            if (linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0) {
                state_ = State::kHeld;
                break;
            }
            if (errno != EEXIST) {
                reasons.push_back("cannot make " + lockPath + ": " + std::strerror(errno));
                break;
            }
            Existing existing = Look(folder, name);
            if (!existing.present) continue;  // gone meanwhile
            if (!existing.lockFile || existing.pid == 0) {
                takenBy(existing, lockPath);
                break;
            }
            // A holder of this tool keeps an flock on its file; one taking it over holds it too.
            const bool locked = flock(existing.fd, LOCK_EX | LOCK_NB) == 0;
            const bool ownStale = existing.pid == static_cast<long>(getpid()) && locked;
            if (!ownStale && ProcessAlive(existing.pid)) {
                close(existing.fd);
                takenBy(existing, lockPath);
                break;
            }
            if (!locked) {
                // Its process has ended and another taker is removing it right now.
                close(existing.fd);
                const timespec pause{0, kRaceWaitNs};
                nanosleep(&pause, nullptr);
                takenBy(existing, lockPath);
                continue;
            }
            // Stale: its process has ended. Removed only while the name still is that file.
            if (SameFile(folder, name, existing.fd) && unlinkat(folder, name.c_str(), 0) != 0) {
                const int error = errno;
                reasons.push_back("the stale lock " + lockPath + " of process " + std::to_string(existing.pid) +
                                  " (" + UserName(existing.owner) + "), which has ended, cannot be removed: " +
                                  std::strerror(error));
                close(existing.fd);
                break;
            }
            close(existing.fd);
        }
        unlinkat(folder, temporary.c_str(), 0);
        if (state_ == State::kHeld) {
            where_ = lockPath;
            handle_ = own;
            folder_ = folder;
            holderPid_ = 0;
            holderUser_.clear();
            problem_.clear();
            continue;  // the remaining folders are looked at for a holder there
        }
        close(own);
        close(folder);
        if (state_ == State::kTakenByOther) {
            closeOthers();
            return;
        }
    }

    // A holder in a folder this process did not write in (one that other users can write in
    // while this one cannot, or the other way round) holds the modem all the same.
    for (const auto& [folder, lockPath] : others) {
        Existing existing = Look(folder, name);
        if (existing.fd >= 0) close(existing.fd);
        if (!existing.present || !existing.lockFile || !ProcessAlive(existing.pid)) continue;
        if (existing.pid == static_cast<long>(getpid()) && state_ == State::kHeld) continue;
        Release();
        takenBy(existing, lockPath);
        break;
    }
    closeOthers();
    if (state_ == State::kUnusable) {
        problem_ = "no lock file could be made for the modem at " + place_ + " (";
        for (size_t k = 0; k < reasons.size(); ++k) problem_ += (k ? "; " : "") + reasons[k];
        problem_ += ")";
    }
}

void ModemLock::Release() {
    if (state_ != State::kHeld || handle_ < 0) return;
    const int fd = static_cast<int>(handle_);
    const std::string name = where_.substr(where_.rfind('/') + 1);
    if (SameFile(folder_, name, fd)) unlinkat(folder_, name.c_str(), 0);
    close(fd);
    close(folder_);
    handle_ = -1;
    folder_ = -1;
    state_ = State::kUnusable;
    problem_ = "released";
}

std::string RegistryPlace(const std::string& location) {
    std::error_code code;
    const std::filesystem::path registry = std::filesystem::weakly_canonical(RegistryFile(), code);
    return location + " in " + (code ? RegistryFile() : registry.string());
}

std::string ModemPlace(int number, bool foundThroughRegistry) {
    namespace fs = std::filesystem;
    const std::string link = SerialDevicePath(number);
    std::error_code code;
    std::string device;
    const fs::path real = fs::canonical(link, code);
    if (!code) {
        device = real.string();
    } else {
        // The device is not there (or not reachable) now: the link's own word for it.
        const fs::path target = fs::read_symlink(link, code);
        if (!code) device = (target.is_absolute() ? target : fs::path(link).parent_path() / target).lexically_normal().string();
    }
    if (!device.empty()) {
        const std::vector<UsbTtyCandidate> ttys = ListUsbTtys();
        if (const auto index = CandidateForNode(ttys, device); index && !ttys[*index].usbPath.empty())
            return "USB " + ttys[*index].usbPath;
    }
    if (foundThroughRegistry) {
        if (const std::string location = RegistryLocationOfPort(number); !location.empty()) return RegistryPlace(location);
    }
    if (device.empty()) return link;
    // A pseudo-terminal's number is handed out again as soon as it is free: a run that holds the
    // lock of one a simulated modem has left (it serves a new one after each mode switch) must not
    // hold whatever takes that number next. The node's change time tells the two apart (set as the
    // terminal is made and granted).
    struct stat node {};
    if (device.rfind("/dev/pts/", 0) == 0 && stat(device.c_str(), &node) == 0)
        return device + " made " + std::to_string(node.st_ctim.tv_sec) + "." + std::to_string(node.st_ctim.tv_nsec);
    return device;
}

}  // namespace fennwick
