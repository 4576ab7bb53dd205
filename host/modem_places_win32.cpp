// Windows has no udev: the station watches the registry's driver lists (MakeRegistryPlaceWatcher).
#include "host/modem_places.h"

namespace fennwick {

std::unique_ptr<PlaceWatcher> MakeUdevPlaceWatcher(std::vector<UsbId>, std::string& error) {
    error = "udev is a Linux service";
    return nullptr;
}

}  // namespace fennwick
