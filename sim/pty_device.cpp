/*
 * Creates a pseudo-terminal pair, tells how much written data still waits on its slave side, and
 * publishes a path under a numbered port name as a symbolic link. The slave path exists only
 * between a successful Open and the next Close. RemovePortLink compares the link's content with
 * the target it is given, so the string handed to PointPortLink is also what takes the link back.
 * The link functions work on the file system alone and share no state with the class.
 */
#include "sim/pty_device.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/serial_line.h"

namespace fennwick::sim {

bool PtyDevice::Open(std::string& error) {
    // Without this a second Open would leak the earlier pair. The members are set only at the end,
    // so a failed Open leaves the object closed.
    Close();
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
        close(master);
        return false;
    }
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        // The message is built before close(), which may overwrite errno.
        error = std::string("open ") + name + ": " + std::strerror(errno);
        close(master);
        return false;
    }
    // Raw on both sides; a pseudo-terminal takes these settings, and one that did not would still
    // pass bytes, so a refusal is no reason to give up the device.
    (void)SetSerialLine(slave, SerialLineEnd::kModem);
    (void)SetSerialLine(master, SerialLineEnd::kModem);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    master_ = master;
    slave_ = slave;
    slavePath_ = name;
    return true;
}

void PtyDevice::Close() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    // Resetting to -1 lets the destructor run after an explicit Close without closing a descriptor
    // number that has since been reused.
    slave_ = master_ = -1;
    slavePath_.clear();
}

int PtyDevice::UnreadByClient() const {
    if (slave_ < 0) return 0;
    // A poll of the slave side lets the kernel finish moving what the master wrote into the
    // slave's input queue first, so FIONREAD does not miss bytes still in flight.
    pollfd wait{slave_, POLLIN, 0};
    (void)poll(&wait, 1, 0);
    int unread = 0;
    if (ioctl(slave_, FIONREAD, &unread) != 0) return -1;
    return unread;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        // For "/a/b" the steps are "" (skipped), "/a" and "/a/b". EEXIST also comes back for a
        // plain file, so the stat at the end decides.
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
        start = slash + 1;
    }
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PointPortLink(const std::string& folder, int number, const std::string& target, std::string& error) {
    if (!MakeFolders(folder)) {
        error = "cannot make the ports folder " + folder;
        return false;
    }
    const std::string link = folder + "/" + PortLinkName(number);
    const std::string temporary = link + ".tmp." + std::to_string(getpid());
    unlink(temporary.c_str());
    // symlink() cannot replace an existing name, but rename() can.
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        error = "cannot point " + link + " at " + target + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void RemovePortLink(const std::string& folder, int number, const std::string& target) {
    const std::string link = folder + "/" + PortLinkName(number);
    char current[512] = {};
    ssize_t n = readlink(link.c_str(), current, sizeof current - 1);
    if (n < 0) return;
    // A link that points elsewhere by now stays, unless `target` is empty.
    if (target.empty() || target == std::string(current, static_cast<size_t>(n))) unlink(link.c_str());
}

}  // namespace fennwick::sim
