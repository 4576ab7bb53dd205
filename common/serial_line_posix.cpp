// The serial line on POSIX terminals: termios. What the calls do on real devices and on
// pseudo-terminals is written up in docs/PLATFORM_NOTES.md.
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/environment.h"
#include "common/serial_line.h"

namespace fennwick {

namespace {

static_assert(kSerialLineBaudRate == 115200, "B115200 below names the line speed");
constexpr speed_t kLineSpeed = B115200;

}  // namespace

std::string SerialDevicePath(int number) {
    if (std::string device; GivenPortDevice(number, device)) return device;
    return PortsDir() + "/" + PortLinkName(number);
}

bool SerialPortPresent(int number) {
    struct stat status {};
    return number > 0 && stat(SerialDevicePath(number).c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

bool SerialDevicePathOf(const char* portName, std::string& path) {
    if (portName[0] == '/') {
        path = portName;
        return true;
    }
    if (std::strlen(portName) > 3 && strncasecmp(portName, "COM", 3) == 0) {
        const char* digits = portName + 3;
        bool allDigits = true;
        for (const char* c = digits; *c; ++c) allDigits = allDigits && std::isdigit(static_cast<unsigned char>(*c));
        if (allDigits) {
            // Only the plain decimal form (no leading zero) is a number given a device.
            const bool plain = std::strlen(digits) <= 3 && digits[0] != '0';
            if (std::string device; plain && GivenPortDevice(std::atoi(digits), device)) {
                if (device.empty()) {
                    errno = ENOENT;
                    return false;
                }
                path = device;
                return true;
            }
            path = PortsDir() + "/com" + digits;
            return true;
        }
    }
    errno = ENOENT;
    return false;
}

bool SetSerialLine(intptr_t device, SerialLineEnd end, const char* settingsText) {
    (void)settingsText;  // termios has no settings parser: the fixed settings are all there is
    const int fd = static_cast<int>(device);
    const bool host = end == SerialLineEnd::kHost;
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    if (host) {
        settings.c_cflag |= CRTSCTS;
    } else {
        settings.c_cflag &= ~CRTSCTS;
    }
    // The tool's end never blocks in the driver (its waits are poll() calls); the modem's end
    // waits for one byte.
    settings.c_cc[VMIN] = host ? 0 : 1;
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, kLineSpeed) != 0 || cfsetospeed(&settings, kLineSpeed) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;

    // tcsetattr succeeds when any part took; read back what the line cannot do without.
    termios applied{};
    if (tcgetattr(fd, &applied) != 0) return false;
    bool rawEightNoneOne = (applied.c_cflag & CSIZE) == CS8 && !(applied.c_cflag & (PARENB | CSTOPB)) &&
                           !(applied.c_lflag & (ICANON | ECHO | ISIG)) && !(applied.c_oflag & OPOST) &&
                           !(applied.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP));
    if (!rawEightNoneOne || cfgetospeed(&applied) != kLineSpeed || cfgetispeed(&applied) != kLineSpeed) {
        errno = EINVAL;
        return false;
    }
    if (!host) return true;
    // Raise DTR. Devices without modem lines (pseudo-terminals) refuse the request; that is
    // no reason to refuse the port.
    int lines = TIOCM_DTR;
    if (ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) return false;
    return true;
}

}  // namespace fennwick
