// What the detection loop and the update controller ask of the outside world: port discovery, the
// document's probe operations, and the download engine. Each entry is a plain function object so
// that a test can replace one of them; SystemDeviceServices() gives the real ones.
#pragma once

#include <functional>

namespace fennwick {

class CFennwickDoc;

struct DeviceServices {
    // Port number n of the modem's COMn, or 0.
    std::function<int()> findModemPort;
    // The fallback search on a port field owned by the caller; true when it ends at 3 or more.
    std::function<bool(int& portField)> findModemPortFallback;
    // 1 when the channel's probe port is open on COM<portNumber>, else 0.
    std::function<int(int channel, int portNumber, int baudRate)> openProbePort;
    // 1 when a modem answered the liveness check (its identity is then stored in the document).
    std::function<int(int channel)> readDeviceIdentity;
    // Refills the document's InternalVersionRecord from the channel's probe; the probe's result.
    std::function<int(int channel)> queryInternalVersion;
    // Closes the channel's probe port so that the engine can open the same port.
    std::function<void(int channel)> closeProbePort;
    // The engine's whole update: 1 passed, anything else failed.
    std::function<int(int channel, const char* portName, const char* fileList)> updateFirmware;
};

// FindModemPort, FindModemPortFallback, the document's probe operations and UpdateFirmware.
// The document must outlive the returned object's use.
DeviceServices SystemDeviceServices(CFennwickDoc& document);

}  // namespace fennwick
