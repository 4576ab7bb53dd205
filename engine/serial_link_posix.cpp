// The serial link on POSIX terminals. What the calls do on real devices and on pseudo-terminals
// is written up in docs/PLATFORM_NOTES.md.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/serial_line.h"
#include "common/waits.h"
#include "common/text.h"
#include "engine/serial_link_platform.h"

namespace fennwick {

namespace {

constexpr int kReadTimeoutMs = 10;
constexpr int kWriteTimeoutMs = 200;

int Fd(PortHandle handle) { return static_cast<int>(handle); }

bool Usable(PortHandle handle) {
    if (handle <= 0) {
        errno = EBADF;
        return false;
    }
    return true;
}

}  // namespace

PortHandle LinkOpenDevice(const char* portName) {
    std::string path;
    if (!SerialDevicePathOf(portName, path)) return kInvalidPortHandle;
    // Non-blocking, so that a device waiting for carrier cannot hold the open.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kInvalidPortHandle;
    if (fd <= 2) {
        // Descriptor 0 would read as a null handle; keep the standard stream numbers free.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int saved = errno;
        close(fd);
        if (moved < 0) {
            errno = saved;
            return kInvalidPortHandle;
        }
        fd = moved;
    }
    // Exclusive: an advisory lock that every opener in this tool takes, plus the terminal's own
    // exclusive mode, which keeps out other programs (except those of the super-user).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        errno = EBUSY;
        return kInvalidPortHandle;
    }
    ioctl(fd, TIOCEXCL);
    return static_cast<PortHandle>(fd);
}

bool LinkSetTimeouts(PortHandle handle) {
    if (!Usable(handle)) return false;
    int fd = Fd(handle);
    // Reads never block in the driver; the 10 ms and 200 ms limits are waits in poll().
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool LinkSetLineSettings(PortHandle handle) { return Usable(handle) && SetSerialLine(handle); }

void LinkPurge(PortHandle handle) {
    if (Usable(handle)) tcflush(Fd(handle), TCIOFLUSH);
}

bool LinkCloseDevice(PortHandle handle) {
    if (!Usable(handle)) return false;
    int fd = Fd(handle);
    // The terminal keeps its exclusive mode while anybody else still has it open: give it up.
    ioctl(fd, TIOCNXCL);
    return close(fd) == 0;
}

int LinkWrite(PortHandle handle, const void* bytes, int count) {
    if (!Usable(handle)) return -1;
    int fd = Fd(handle);
    const char* data = static_cast<const char*>(bytes);
    // poll() below waits in real time, so the limit is counted on the system's clock, whatever
    // clock a test installed.
    Deadline limit = Deadline::InMs(SystemClock(), kWriteTimeoutMs);
    int done = 0;
    while (done < count) {
        ssize_t written = write(fd, data + done, static_cast<size_t>(count - done));
        if (written > 0) {
            done += static_cast<int>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR) return done > 0 ? done : -1;
        int64_t left = limit.Remaining();
        if (left <= 0) break;  // the write time-out ends the write early
        pollfd wait{fd, POLLOUT, 0};
        poll(&wait, 1, static_cast<int>(left));
    }
    return done;
}

int LinkRead(PortHandle handle, void* destination, int maximum) {
    if (!Usable(handle)) return -1;
    if (maximum == 0) return 0;
    int fd = Fd(handle);
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, kReadTimeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if (wait.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    ssize_t got = read(fd, destination, static_cast<size_t>(maximum));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) {
        // End of file on a terminal: the device hung up (a USB modem that left the bus).
        if (wait.revents & (POLLHUP | POLLERR)) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
}

bool LinkErrorIsHeld() { return errno == EBUSY || errno == EACCES || errno == EWOULDBLOCK; }

bool LinkErrorIsGone() { return false; }

void LinkErrorText(char* text, size_t size) {
    std::string message = std::strerror(errno);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    CopyBounded(text, size, message);
}

LinkErrorKeeper::LinkErrorKeeper() : saved_(static_cast<unsigned long>(errno)) {}

LinkErrorKeeper::~LinkErrorKeeper() { errno = static_cast<int>(saved_); }

}  // namespace fennwick
