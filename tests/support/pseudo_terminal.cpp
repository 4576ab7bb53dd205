/*
 * Drives the master end of a pseudo-terminal through a non-blocking descriptor, with each timed
 * call polling against a steady-clock deadline. With the responder running, bytes go from
 * RespondLoop's read into a buffer of unfinished input, and each complete line goes to HandleLine,
 * which logs it, picks a reply and sends it with Write. The mutex guards the rules, the echo
 * switch and the logs, which the test's thread and the responder share. Read, ReadUntil and Drain
 * take bytes from the same master as the responder, so a test that calls them meanwhile competes
 * with it for input.
 */
#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fennwick::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the responder waits for a piece of a split reply to be read before it writes the next.
constexpr int kPieceReadLimitMs = 10000;

// Never negative, because poll takes a negative time-out as "wait for ever". Part milliseconds are
// cut off, so 0.9 ms left already counts as 0.
int RemainingMs(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The bytes waiting to be read on one side. A poll first lets the kernel finish moving what the
// other side wrote into this side's input queue, so FIONREAD does not miss bytes still in flight.
int UnreadOn(int fd) {
    pollfd wait{fd, POLLIN, 0};
    (void)poll(&wait, 1, 0);
    int unread = 0;
    // The -1 keeps a failed query apart from 0, an empty queue, which WaitUntilRead takes as
    // success.
    if (ioctl(fd, FIONREAD, &unread) != 0) return -1;
    return unread;
}

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

// With VMIN and VTIME both 0, a read returns at once even when nothing is waiting. The settings
// belong to the terminal and not to one descriptor, so code that opens the slave beside the held
// descriptor gets them too.
void MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) Fail("tcgetattr");
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) Fail("tcsetattr");
}

}  // namespace

PseudoTerminal::PseudoTerminal(bool holdSlaveOpen) {
    masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd_ < 0) Fail("posix_openpt");
    if (grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0) {
        // close may change errno, which Fail turns into the message text.
        int saved = errno;
        close(masterFd_);
        errno = saved;
        Fail("grantpt/unlockpt");
    }
    char name[128] = {};
    if (ptsname_r(masterFd_, name, sizeof name) != 0) {
        close(masterFd_);
        Fail("ptsname_r");
    }
    slavePath_ = name;
    int flags = fcntl(masterFd_, F_GETFL);
    // Drain relies on this to end on an empty queue, and Write to get control back when the queue
    // is full.
    fcntl(masterFd_, F_SETFL, flags | O_NONBLOCK);

    int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        close(masterFd_);
        Fail("open slave");
    }
    MakeRaw(slave);
    // The held descriptor is also the one WaitUntilRead queries; without it that method returns
    // false at once.
    if (holdSlaveOpen) {
        slaveFd_ = slave;
    } else {
        close(slave);
    }
}

void PseudoTerminal::HangUp() {
    if (masterFd_ >= 0) close(masterFd_);
    // Keeps the destructor from closing the same number again, which might by then belong to
    // another file.
    masterFd_ = -1;
}

PseudoTerminal::~PseudoTerminal() {
    // Comes first because the thread uses masterFd_ until it is joined, and destroying a joinable
    // std::thread ends the program.
    StopResponder();
    Unlink();
    if (slaveFd_ >= 0) close(slaveFd_);
    if (masterFd_ >= 0) close(masterFd_);
}

std::string PseudoTerminal::LinkAsPort(const std::string& portsDir, int portNumber) {
    std::error_code ignored;
    // The error is dropped here because a folder that is still missing makes symlink fail below,
    // and that throws.
    std::filesystem::create_directories(portsDir, ignored);
    std::string link = portsDir + "/com" + std::to_string(portNumber);
    // symlink refuses a name that exists, so a link left by an earlier run has to go first.
    unlink(link.c_str());
    if (symlink(slavePath_.c_str(), link.c_str()) != 0) Fail("symlink");
    Unlink();
    linkPath_ = link;
    return link;
}

void PseudoTerminal::Unlink() {
    if (!linkPath_.empty()) {
        // Only remove the link while it still points at this terminal.
        char target[256] = {};
        ssize_t length = readlink(linkPath_.c_str(), target, sizeof target - 1);
        // readlink adds no terminating zero, hence the explicit length. If another terminal has
        // since taken over the name, its link stays.
        if (length > 0 && slavePath_ == std::string(target, static_cast<size_t>(length))) unlink(linkPath_.c_str());
        linkPath_.clear();
    }
}

bool PseudoTerminal::Write(std::string_view bytes, int timeoutMs) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        // May take only part of the bytes; done marks where the next attempt goes on.
        ssize_t written = write(masterFd_, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
        int left = RemainingMs(deadline);
        // Checked only after an attempt that wrote nothing, so even a time-out of 0 gets one try.
        if (left == 0) return false;
        pollfd wait{masterFd_, POLLOUT, 0};
        poll(&wait, 1, left);
    }
    return true;
}

// The full time-out applies to the first byte only. With Read(10, 20) and 3 bytes arriving after 8
// ms, the next poll waits min(12, 5) = 5 ms, and the call returns after about 13 ms.
std::string PseudoTerminal::Read(size_t maximum, int timeoutMs) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::string result;
    while (result.size() < maximum) {
        // After the first bytes, wait only briefly for more of the same burst.
        int left = result.empty() ? RemainingMs(deadline) : std::min(RemainingMs(deadline), 5);
        pollfd wait{masterFd_, POLLIN, 0};
        int ready = poll(&wait, 1, left);
        if (ready <= 0) {
            if (ready < 0 && errno == EINTR) continue;
            break;
        }
        char chunk[4096];
        // Never asks for more than is still allowed, so the rest stays queued for the next call.
        size_t want = std::min(sizeof chunk, maximum - result.size());
        ssize_t got = read(masterFd_, chunk, want);
        if (got > 0) {
            result.append(chunk, static_cast<size_t>(got));
        } else if (got < 0 && errno == EIO) {
            // No slave open at the moment: nothing can arrive; wait a little and look again.
            if (RemainingMs(deadline) == 0) break;
            usleep(2000);
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
        if (RemainingMs(deadline) == 0) break;
    }
    return result;
}

std::string PseudoTerminal::ReadUntil(std::string_view until, int timeoutMs) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::string result;
    // Searches everything collected, so a marker split over two reads is still found. The result
    // may run on past the marker, and an empty one matches at once without reading.
    while (result.find(until) == std::string::npos) {
        int left = RemainingMs(deadline);
        if (left == 0) break;
        result += Read(4096, left);
    }
    return result;
}

void PseudoTerminal::Drain() {
    char chunk[4096];
    while (read(masterFd_, chunk, sizeof chunk) > 0) {
    }
}

int PseudoTerminal::UnreadOnMaster() const { return masterFd_ < 0 ? -1 : UnreadOn(masterFd_); }

bool PseudoTerminal::WaitUntilRead(int timeoutMs) {
    if (slaveFd_ < 0) return false;
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The input queue belongs to the slave and not to a descriptor, so bytes that the code
        // under test reads through its own descriptor leave this count too.
        const int unread = UnreadOn(slaveFd_);
        if (unread < 0) return false;
        if (unread == 0) return true;
        if (RemainingMs(deadline) == 0) return false;
        usleep(500);
    }
}

void PseudoTerminal::AddRule(Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

void PseudoTerminal::SetDefaultReply(std::vector<std::string> pieces) {
    std::lock_guard lock(mutex_);
    defaultRule_.pieces = std::move(pieces);
    // Default pieces go out back to back, so they may reach the reader in one read.
    defaultRule_.eachPieceRead = false;
}

void PseudoTerminal::SetEcho(bool on) {
    std::lock_guard lock(mutex_);
    echo_ = on;
}

void PseudoTerminal::StartResponder() {
    // Assigning a new thread over one that is still joinable would end the program.
    if (responder_.joinable()) return;
    stop_ = false;
    responder_ = std::thread([this] { RespondLoop(); });
}

void PseudoTerminal::StopResponder() {
    if (!responder_.joinable()) return;
    stop_ = true;
    // An idle loop notices stop_ within about 20 ms, but a line being answered is finished first,
    // including its waits for pieces to be read.
    responder_.join();
}

std::string PseudoTerminal::ResponderReceived() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> PseudoTerminal::ResponderLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void PseudoTerminal::RespondLoop() {
    // Keeps an unfinished line from one read to the next.
    std::string pending;
    while (!stop_) {
        pollfd wait{masterFd_, POLLIN, 0};
        int ready = poll(&wait, 1, 20);
        if (ready <= 0) continue;
        char chunk[4096];
        ssize_t got = read(masterFd_, chunk, sizeof chunk);
        if (got <= 0) {
            // EIO while no slave is open; poll reports it at once, so pace the loop.
            if (got < 0 && errno == EIO) usleep(2000);
            continue;
        }
        {
            // Held only for the append: HandleLine locks the same non-recursive mutex, so holding
            // it further would deadlock.
            std::lock_guard lock(mutex_);
            received_.append(chunk, static_cast<size_t>(got));
        }
        pending.append(chunk, static_cast<size_t>(got));
        for (;;) {
            // A LF left over from the previous line's CR LF belongs to that line.
            while (!pending.empty() && pending.front() == '\n') pending.erase(0, 1);
            size_t cr = pending.find('\r');
            if (cr == std::string::npos) break;
            // For "AT\r\nATX\r", cr is 2 and end becomes 4: raw is "AT\r\n", line is "AT", and
            // "ATX\r" stays for the next round. If the LF has not arrived yet, raw ends at the CR
            // and the echo lacks the LF.
            size_t end = cr + 1;
            if (end < pending.size() && pending[end] == '\n') ++end;
            std::string raw = pending.substr(0, end);
            std::string line = pending.substr(0, cr);
            pending.erase(0, end);
            HandleLine(line, raw);
        }
    }
}

void PseudoTerminal::HandleLine(const std::string& line, const std::string& raw) {
    // A copy, so that the mutex is free during the writes and waits below and the test can change
    // rules or fetch the logs meanwhile.
    Rule reply;
    bool echo;
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        echo = echo_;
        reply = defaultRule_;
        for (const Rule& rule : rules_) {
            // The match is exact, including case, and the earliest added rule wins. A matching
            // rule without pieces silences the default reply.
            if (rule.command == line) {
                reply = rule;
                break;
            }
        }
    }
    if (echo) Write(raw);
    for (size_t i = 0; i < reply.pieces.size(); ++i) {
        Write(reply.pieces[i]);
        const bool more = i + 1 < reply.pieces.size();
        // The last piece is not waited for, so a reply of two pieces waits once. The echo is not
        // waited for either and may share a read with the first piece.
        if (more && reply.eachPieceRead && !WaitUntilRead(kPieceReadLimitMs)) ++piecesNotRead_;
    }
}

}  // namespace fennwick::testing
