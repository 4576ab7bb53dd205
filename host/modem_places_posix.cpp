// The USB modems' places on Linux through a udev monitor: netlink events of subsystem "tty" wake
// the watcher, which then lists the USB ttys through udev again (ListUsbTtys) and compares.
#include <libudev.h>
#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "common/clock.h"
#include "common/waits.h"
#include "host/modem_places.h"

namespace fennwick {

namespace {

class UdevPlaces : public PlaceWatcher {
public:
    UdevPlaces(udev* context, udev_monitor* monitor, std::vector<UsbId> ids)
        : context_(context), monitor_(monitor), ids_(std::move(ids)) {}
    ~UdevPlaces() override {
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }
    std::vector<PlaceChange> Next(int timeoutMs) override {
        if (started_) {
            bool event = false;
            Deadline deadline = Deadline::InMs(SystemClock(), timeoutMs > 0 ? uint32_t(timeoutMs) : 0);
            const int fd = udev_monitor_get_fd(monitor_);
            for (;;) {
                // Every event that is there now; their devices say nothing the new listing does not.
                while (udev_device* device = udev_monitor_receive_device(monitor_)) {
                    udev_device_unref(device);
                    event = true;
                }
                if (event) break;
                const int64_t left = deadline.Remaining();
                if (left <= 0) return {};
                pollfd wait{fd, POLLIN, 0};
                if (poll(&wait, 1, int(left)) < 0 && errno != EINTR) return {};
            }
        }
        started_ = true;
        PlaceListing now = PlacesOfUsbTtys(ListUsbTtys(), ids_);
        std::vector<PlaceChange> changes = ComparePlaces(places_, now);
        places_ = std::move(now);
        return changes;
    }

private:
    udev* context_;
    udev_monitor* monitor_;
    std::vector<UsbId> ids_;
    PlaceListing places_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<PlaceWatcher> MakeUdevPlaceWatcher(std::vector<UsbId> ids, std::string& error) {
    udev* context = udev_new();
    if (!context) {
        error = "udev is not available";
        return nullptr;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor) udev_monitor_unref(monitor);
        udev_unref(context);
        error = "the udev monitor could not be started";
        return nullptr;
    }
    // The monitor's socket blocks by default: the watcher reads it only after poll() said so, and
    // reads until it has nothing more.
    const int fd = udev_monitor_get_fd(monitor);
    if (const int flags = fcntl(fd, F_GETFL); flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return std::make_unique<UdevPlaces>(context, monitor, std::move(ids));
}

}  // namespace fennwick
