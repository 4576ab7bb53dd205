// The history file on POSIX: the state folder through a TrustedFolderChain, the file opened with
// O_NOFOLLOW through the folder's descriptor, flock for the writers (and a shared one for the
// reader of the user's own history), fsync before a write counts as done.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/cli/platform/console.h"
#include "app/cli/history.h"
#include "common/trusted_folder.h"

namespace fennwick::cli {

namespace {

constexpr auto kWriteLockLimit = std::chrono::seconds(10);
constexpr auto kReadLockLimit = std::chrono::seconds(2);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

std::string Reason(int error) { return std::strerror(error); }

TrustedFolderOptions StateFolderOptions(bool create) {
    TrustedFolderOptions options;
    options.create = create;
    const char* state = std::getenv("XDG_STATE_HOME");
    options.variable = state && *state == '/' ? "XDG_STATE_HOME" : "HOME";
    return options;
}

// Takes the lock (LOCK_EX or LOCK_SH) within `limit`; false when another holds it that long.
bool Lock(int fd, int kind, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (flock(fd, kind | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kLockRetry);
    }
    return true;
}

// Empty when fd is a regular file of the effective user's that nobody else may write; else why not.
std::string Distrust(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return Reason(errno);
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (info.st_uid != geteuid()) return "it belongs to another user";
    if ((info.st_mode & 022) != 0) return "others may write into it";
    return {};
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string HistoryFilePath() {
    const std::string folder = UserStateFolder();
    return folder.empty() ? std::string() : folder + "/" + kHistoryFileName;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

bool AppendHistory(const HistoryRecord& record, std::string& error, std::string* path) {
    const std::string folder = UserStateFolder();
    if (folder.empty()) {
        error = "no folder for the history: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    const std::string file = folder + "/" + kHistoryFileName;
    if (path) *path = file;
    TrustedFolderChain chain;
    std::string why;
    if (!chain.Open(folder, StateFolderOptions(true), why)) {
        error = "cannot write the history " + file + ": " + why;
        return false;
    }
    const Descriptor fd(openat(chain.Descriptor(), kHistoryFileName,
                               O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        error = "cannot write the history " + file + ": " +
                (errno == ELOOP ? std::string("it is a symbolic link") : Reason(errno));
        return false;
    }
    if (const std::string distrust = Distrust(fd.Get()); !distrust.empty()) {
        error = "refusing the history " + file + ": " + distrust;
        return false;
    }
    if (!Lock(fd.Get(), LOCK_EX, kWriteLockLimit)) {
        error = "cannot write the history " + file + ": another process has held its lock for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kWriteLockLimit).count()) + " s";
        return false;
    }
    // Under the lock nobody else appends: the size and the last byte stay what they are now.
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0) {
        error = "cannot write the history " + file + ": " + Reason(errno);
        return false;
    }
    std::string line = HistoryLine(record) + "\n";
    char last = '\n';
    if (info.st_size > 0 && pread(fd.Get(), &last, 1, info.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');  // the last line was cut off while written: ours starts afresh
    if (!WriteAll(fd.Get(), line) || fsync(fd.Get()) != 0) {
        const int code = errno;
        // Nothing half-written stays behind for the next reader.
        if (ftruncate(fd.Get(), info.st_size) == 0) fsync(fd.Get());
        error = "cannot write the history " + file + ": " + Reason(code);
        return false;
    }
    return true;  // closing the descriptor releases the lock
}

HistoryRead ReadHistoryFile(const std::string& path, const std::function<void(std::string_view)>& consume,
                            std::string& error) {
    int opened = -1;
    std::string shown = path;
    TrustedFolderChain chain;
    if (path.empty()) {
        const std::string folder = UserStateFolder();
        if (folder.empty()) return HistoryRead::kMissing;
        shown = folder + "/" + kHistoryFileName;
        std::string why;
        if (!chain.Open(folder, StateFolderOptions(false), why)) {
            struct stat info {};
            if (stat(folder.c_str(), &info) != 0 && errno == ENOENT) return HistoryRead::kMissing;
            error = "cannot read the history " + shown + ": " + why;
            return HistoryRead::kFailed;
        }
        opened = openat(chain.Descriptor(), kHistoryFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } else {
        // A FIFO or a device named by mistake must not hold the reader: O_NONBLOCK, then the type.
        opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    const Descriptor fd(opened);
    if (fd.Get() < 0) {
        if (errno == ENOENT) return HistoryRead::kMissing;
        error = "cannot read the history " + shown + ": " +
                (errno == ELOOP ? std::string("it is a symbolic link") : Reason(errno));
        return HistoryRead::kFailed;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read the history " + shown + ": " +
                (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
        return HistoryRead::kFailed;
    }
    if (path.empty()) Lock(fd.Get(), LOCK_SH, kReadLockLimit);  // without it a line being written shows as torn
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read the history " + shown + ": " + Reason(errno);
            return HistoryRead::kFailed;
        }
        if (got == 0) break;
        consume(std::string_view(buffer, static_cast<size_t>(got)));
    }
    return HistoryRead::kRead;
}

}  // namespace fennwick::cli
