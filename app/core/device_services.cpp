#include "app/core/device_services.h"

#include "app/core/document.h"
#include "engine/update_sequence.h"
#include "host/port_discovery.h"

namespace fennwick {

DeviceServices SystemDeviceServices(CFennwickDoc& document) {
    DeviceServices services;
    services.findModemPort = [] { return FindModemPort(); };
    services.findModemPortFallback = [](int& portField) { return FindModemPortFallback(portField); };
    services.openProbePort = [&document](int channel, int portNumber, int baudRate) {
        return document.OpenProbePort(channel, portNumber, baudRate);
    };
    services.readDeviceIdentity = [&document](int channel) {
        return document.ReadDeviceIdentity(channel);
    };
    services.queryInternalVersion = [&document](int channel) {
        return document.QueryInternalVersion(channel);
    };
    services.closeProbePort = [&document](int channel) { document.CloseProbePort(channel); };
    services.updateFirmware = [](int channel, const char* portName, const char* fileList) {
        return UpdateFirmware(channel, portName, fileList);
    };
    return services;
}

}  // namespace fennwick
