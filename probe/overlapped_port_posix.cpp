// The probe port on POSIX: a tty opened non-blocking and exclusively (TIOCEXCL and flock), its
// line set by SetSerialLine (common/serial_line.h); the Windows purge is tcflush, the input count
// FIONREAD, and the 1000 ms write bound a poll() on the device.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>  // tcflush
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/serial_line.h"
#include "probe/overlapped_port.h"

namespace fennwick {

struct OverlappedPort::IoRecord {};  // nothing is ever left pending here

namespace {

constexpr int kWriteWaitMs = 1000;

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void ReleaseDevice(int fd) {
    (void)ioctl(fd, TIOCNXCL);
    (void)flock(fd, LOCK_UN);
    close(fd);
}

}  // namespace

void OverlappedPort::NoteOpenFailure() {
    const int error = errno;
    openFailure_ = std::strerror(error);
    openFailureHeld_ = error == EBUSY || error == EACCES || error == EWOULDBLOCK;
}

int OverlappedPort::OpenDevice(int portNumber, const char* /*settingsText*/) {
    const std::string path = SerialDevicePath(portNumber);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        NoteOpenFailure();
        return 0;
    }
    if (fd < 3) {
        // A null handle means closed: keep the descriptor clear of 0.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) NoteOpenFailure();
        close(fd);
        if (moved < 0) return 0;
        fd = moved;
    }
    if (!isatty(fd)) {
        NoteOpenFailure();  // ENOTTY: "Inappropriate ioctl for device"
        close(fd);
        return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        NoteOpenFailure();  // EWOULDBLOCK: another opener holds the lock
        close(fd);
        return 0;
    }
    if (ioctl(fd, TIOCEXCL) != 0 || !SetSerialLine(fd)) {
        NoteOpenFailure();
        ReleaseDevice(fd);
        return 0;
    }
    tcflush(fd, TCIOFLUSH);
    handle_ = fd;
    readIo_ = nullptr;
    writeIo_ = nullptr;
    return 1;
}

void OverlappedPort::CloseDevice() { ReleaseDevice(static_cast<int>(handle_)); }

int OverlappedPort::WriteDevice(const uint8_t* data, int length) {
    int fd = static_cast<int>(handle_);
    tcflush(fd, TCIOFLUSH);
    int64_t deadline = MonotonicMs() + kWriteWaitMs;
    int sent = 0;
    while (sent < length) {
        ssize_t count = write(fd, data + sent, static_cast<size_t>(length - sent));
        if (count > 0) {
            sent += static_cast<int>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        int64_t left = deadline - MonotonicMs();
        if (left <= 0) return 0;
        pollfd wait{fd, POLLOUT, 0};
        int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return 0;
        if (ready > 0 && (wait.revents & (POLLERR | POLLHUP | POLLNVAL))) return 0;
    }
    return sent;
}

int OverlappedPort::QueueCount() {
    int count = 0;
    if (ioctl(static_cast<int>(handle_), FIONREAD, &count) != 0 || count < 0) return 0;
    return count;
}

int OverlappedPort::ReadDevice(uint8_t* buffer, int length) {
    int fd = static_cast<int>(handle_);
    int got = 0;
    while (got < length) {
        ssize_t count = read(fd, buffer + got, static_cast<size_t>(length - got));
        if (count > 0) {
            got += static_cast<int>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return got;
}

}  // namespace fennwick
