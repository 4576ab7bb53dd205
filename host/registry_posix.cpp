// The registry on POSIX: the .reg file named by RegistryFile(), read only. Every open looks at the
// file (the simulated modem replaces it while the modem re-enumerates) but parses it again only when
// it changed: another file, size or modification time than the store parsed last.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/environment.h"
#include "host/registry.h"
#include "host/registry_file.h"
#include "host/registry_file_internal.h"

namespace fennwick {

// An open key shares the store it was found in, so it keeps what it saw when it was opened.
struct RegistryKeyData {
    std::shared_ptr<const RegistryFileStore> store;
    const RegistryFileKey* key;
};

namespace {

std::atomic<bool> reuseStore{true};

// What tells one version of the file from another. A file renamed over the old one (the way the
// simulated modem writes it) is a new inode; one rewritten in place changes size or times.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};  // to the nanosecond

    static FileStamp Of(const struct stat& info) {
        return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    }
    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct ParsedFile {
    std::string path;
    FileStamp stamp;
    bool settled = false;  // the stamp is sure to change with the next write
    std::shared_ptr<const RegistryFileStore> store;
    std::string message;
};

// File times come from a coarse clock: two writes within one tick (a few milliseconds) can leave
// the same modification time. A file read that soon after its last change may change again
// without a new stamp, so its store is not reused until the file has been quiet this long.
constexpr int64_t kSettleNanoseconds = 50'000'000;

bool SettledAt(const timespec& modified, const timespec& now) {
    const int64_t age = (int64_t(now.tv_sec) - int64_t(modified.tv_sec)) * 1'000'000'000 +
                        (int64_t(now.tv_nsec) - int64_t(modified.tv_nsec));
    return age >= kSettleNanoseconds;
}

bool ReadAll(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.append(buffer, size_t(got));
    }
}

// The store of the file as it is now, and the problem with it ("" when none). The stamp is taken
// from the descriptor the bytes are read from, so a store never pairs one version's stamp with
// another version's text. One parse at a time; readers of an unchanged file only take the lock.
std::shared_ptr<const RegistryFileStore> CurrentStore(std::string& message) {
    static std::mutex mutex;
    static ParsedFile last;  // guarded by mutex
    static const auto empty = std::make_shared<const RegistryFileStore>();

    const std::string path = RegistryFile();
    // Opened without blocking, so that a FIFO in its place cannot hold the search; only a regular
    // file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0) close(fd);
        message = RegistryFileUnreadable(path);
        return empty;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        message = "registry file " + path + " is not a regular file: no driver keys are visible";
        return empty;
    }
    const FileStamp stamp = FileStamp::Of(info);
    std::lock_guard<std::mutex> lock(mutex);
    if (reuseStore.load() && last.settled && last.path == path && last.stamp == stamp) {
        close(fd);
        message = last.message;
        return last.store;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);  // before the read: a change after it is a change after now
    std::string bytes;
    const bool read = ReadAll(fd, bytes);
    close(fd);
    if (!read) {
        message = RegistryFileUnreadable(path);
        return empty;
    }
    auto store = std::make_shared<const RegistryFileStore>(ParseRegistryFile(path, bytes, message));
    last = ParsedFile{path, stamp, SettledAt(stamp.modified, now), store, message};
    return store;
}

// A problem with the file is written to standard error once per load, but the same message is not
// repeated load after load: the port search opens many keys every second.
void ReportLoadProblem(const std::string& message) {
    static std::mutex mutex;
    static std::string last;
    std::lock_guard<std::mutex> lock(mutex);
    if (message == last) return;
    last = message;
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
}

const RegistryFileValue* FindValue(RegistryHandle key, const char* name) {
    if (!key || !name) return nullptr;
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    auto it = key->key->values.find(lower);
    return it == key->key->values.end() ? nullptr : &it->second;
}

}  // namespace

RegistryHandle RegistryOpenKey(RegistryRoot, const char* path, RegistryAccess) {
    if (!path) return nullptr;
    std::string message;
    std::shared_ptr<const RegistryFileStore> store = CurrentStore(message);
    ReportLoadProblem(message);
    const RegistryFileKey* key = store->FindKey(path);
    if (!key) return nullptr;
    return new RegistryKeyData{std::move(store), key};
}

void SetRegistryFileReuse(bool reuse) { reuseStore.store(reuse); }

bool RegistryReadNumber(RegistryHandle key, const char* name, uint32_t& value) {
    const RegistryFileValue* found = FindValue(key, name);
    if (!found || found->kind != RegistryFileValue::Kind::Number) return false;
    value = found->number;
    return true;
}

bool RegistryReadText(RegistryHandle key, const char* name, char* buffer, uint32_t& size) {
    const RegistryFileValue* found = FindValue(key, name);
    if (!found || found->kind != RegistryFileValue::Kind::Text || !buffer) return false;
    const size_t needed = found->text.size() + 1;
    if (needed > size) return false;
    std::memcpy(buffer, found->text.c_str(), needed);
    size = uint32_t(needed);
    return true;
}

void RegistryCloseKey(RegistryHandle key) { delete key; }

}  // namespace fennwick
