// The registry watcher's wait on Linux: inotify on the folder of the registry file, for the file's
// own name (the simulated modems replace it by a rename; a file written in place is seen when it
// is closed).
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/environment.h"
#include "common/waits.h"
#include "host/modem_arrivals.h"

namespace fennwick {

struct RegistryWatcher::Notifier {
    int fd = -1;
    int watch = -1;
    std::string path;    // the registry file watched
    std::string name;    // its name in its folder

    ~Notifier() {
        if (fd >= 0) close(fd);
    }
    // Watches the folder of the registry file named now; false when it cannot (no folder).
    bool Watch() {
        if (fd >= 0 && watch >= 0) inotify_rm_watch(fd, watch);
        watch = -1;
        path = RegistryFile();
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (fd < 0) fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return false;
        watch = inotify_add_watch(fd, folder.c_str(),
                                  IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        return watch >= 0;
    }
    // Reads the events that are there: true when one concerns the file (or the watch was lost).
    bool Drain() {
        alignas(inotify_event) char buffer[8192];
        bool changed = false;
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return changed;  // EAGAIN: nothing more for now
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
                    watch = -1;  // the folder went (or events were lost): watch again next time
                    changed = true;
                } else if (event->len > 0 && name == event->name) {
                    changed = true;
                }
            }
        }
    }
};

RegistryWatcher::RegistryWatcher() : notifier_(std::make_unique<Notifier>()) { notifier_->Watch(); }

RegistryWatcher::~RegistryWatcher() = default;

bool RegistryWatcher::WaitForChange(int timeoutMs) {
    Notifier& notifier = *notifier_;
    const uint32_t limit = timeoutMs > 0 ? uint32_t(timeoutMs) : 0;
    if (notifier.path != RegistryFile() || notifier.watch < 0) {
        // Another file, or a folder that was not there: whatever it holds now is news.
        if (notifier.Watch()) return true;
        CurrentClock().Pause(limit, 100);
        return true;
    }
    // poll() waits in real time, so the limit is counted on the system clock.
    Deadline deadline = Deadline::InMs(SystemClock(), limit);
    for (;;) {
        if (notifier.Drain()) return true;
        const int64_t left = deadline.Remaining();
        if (left <= 0) return false;
        pollfd wait{notifier.fd, POLLIN, 0};
        const int ready = poll(&wait, 1, int(left));
        if (ready < 0 && errno != EINTR) {
            CurrentClock().Pause(uint32_t(left), 100);
            return true;
        }
    }
}

}  // namespace fennwick
