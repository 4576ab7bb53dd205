#include "sim/gadget_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fennwick::sim {

namespace {

// The gadget's two functions: the first is the modem's AT port (interface 00 on the host side),
// the second a port of its own (interface 02) that the modem leaves quiet.
const char* const kFunctions[] = {"acm.at", "acm.second"};
constexpr int kNodeWaitMs = 5000;

bool WriteText(const std::string& path, const std::string& text, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t n = write(fd, text.data(), text.size());
    const int saved = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        error = "write \"" + text + "\" to " + path + ": " + std::strerror(n < 0 ? saved : EIO);
        return false;
    }
    return true;
}

bool ReadText(const std::string& path, std::string& text) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    text.assign(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return true;
}

bool MakeFolder(const std::string& path, std::string& error) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    error = "mkdir " + path + ": " + std::strerror(errno);
    return false;
}

std::string Hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

}  // namespace

bool ParseUsbId(const std::string& text, uint16_t& value) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 4) return false;
    uint32_t result = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return false;
        result = result * 16 + static_cast<uint32_t>(d);
    }
    value = static_cast<uint16_t>(result);
    return true;
}

bool GadgetDevice::Create(std::string& error) {
    Remove();
    struct stat info{};
    const std::string gadgets = s_.configfs + "/usb_gadget";
    if (stat(gadgets.c_str(), &info) != 0) {
        error = gadgets + " is not there (configfs mounted? libcomposite loaded?)";
        return false;
    }
    // A gadget of this name that an earlier run left: take it apart as Remove() would.
    if (stat(Root().c_str(), &info) == 0) {
        created_ = true;
        Remove();
    }
    const std::string root = Root();
    const std::string strings = root + "/strings/0x409";
    const std::string config = root + "/configs/c.1";
    created_ = true;
    if (!MakeFolder(root, error) || !WriteText(root + "/idVendor", Hex(s_.vendor), error) ||
        !WriteText(root + "/idProduct", Hex(s_.product), error) || !WriteText(root + "/bcdUSB", "0x0200", error) ||
        !WriteText(root + "/bcdDevice", "0x0100", error) || !MakeFolder(strings, error) ||
        !WriteText(strings + "/manufacturer", "Fennwick simulated modem", error) ||
        !WriteText(strings + "/product", "BX470", error) ||
        !WriteText(strings + "/serialnumber", s_.serial.empty() ? s_.name : s_.serial, error) ||
        !MakeFolder(config, error) || !MakeFolder(config + "/strings/0x409", error) ||
        !WriteText(config + "/strings/0x409/configuration", "modem", error) ||
        !WriteText(config + "/MaxPower", "500", error))
        return false;
    for (const char* function : kFunctions) {
        const std::string folder = root + "/functions/" + function;
        if (!MakeFolder(folder, error)) return false;
        const std::string link = config + "/" + function;
        if (symlink(folder.c_str(), link.c_str()) != 0 && errno != EEXIST) {
            error = "symlink " + link + ": " + std::strerror(errno);
            return false;
        }
    }
    std::string port;
    if (!ReadText(root + "/functions/" + kFunctions[0] + "/port_num", port) || port.empty()) {
        error = "no port_num for " + root + "/functions/" + kFunctions[0];
        return false;
    }
    tty_ = "/dev/ttyGS" + port;
    return true;
}

bool GadgetDevice::OpenTty(std::string& error) {
    for (int waited = 0;; waited += 10) {
        fd_ = open(tty_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) break;
        if (errno != ENOENT || waited >= kNodeWaitMs) {
            error = "open " + tty_ + ": " + std::strerror(errno);
            return false;
        }
        poll(nullptr, 0, 10);
    }
    // Raw, no echo: the gadget side echoes by default. It refuses a line speed, which means
    // nothing on this side of the bus, so only the modes are set and a refusal is not fatal.
    termios line{};
    if (tcgetattr(fd_, &line) == 0) {
        cfmakeraw(&line);
        line.c_cflag |= CLOCAL | CREAD;
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;
        (void)tcsetattr(fd_, TCSANOW, &line);
    }
    return true;
}

bool GadgetDevice::Attach(int mode, std::string& error) {
    if (!created_) {
        error = "the gadget was not made";
        return false;
    }
    // The product id counts only at the next bind.
    if (!WriteText(Root() + "/idProduct", Hex(ProductOf(mode)), error)) return false;
    if (!WriteText(Root() + "/UDC", s_.controller, error)) return false;
    bound_ = true;
    if (!OpenTty(error)) {
        Detach();
        return false;
    }
    return true;
}

bool GadgetDevice::Reopen(std::string& error) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return bound_ && OpenTty(error);
}

void GadgetDevice::Detach() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (bound_) {
        std::string ignored;
        (void)WriteText(Root() + "/UDC", "\n", ignored);
    }
    bound_ = false;
}

void GadgetDevice::Remove() {
    Detach();
    if (!created_) return;
    const std::string root = Root();
    // configfs takes a gadget apart in the opposite order of its making.
    std::string ignored;
    (void)WriteText(root + "/UDC", "\n", ignored);
    for (const char* function : kFunctions) unlink((root + "/configs/c.1/" + function).c_str());
    rmdir((root + "/configs/c.1/strings/0x409").c_str());
    rmdir((root + "/configs/c.1").c_str());
    for (const char* function : kFunctions) rmdir((root + "/functions/" + function).c_str());
    rmdir((root + "/strings/0x409").c_str());
    rmdir(root.c_str());
    created_ = false;
}

int GadgetDevice::UnreadByClient() const {
    if (fd_ < 0) return 0;
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

}  // namespace fennwick::sim
