// The engine over a scripted link: the fuzz input is what the modem sends (device_script.h), and
// UpdateFirmware runs a whole update of two small archives against it: the AT exchange, the mode
// switches with the port found again through the registry file, the block acknowledgements and the
// rejection log (log0.txt in the current folder, as in production). Time is virtual, so every
// wait of the engine costs nothing.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/notifications.h"
#include "engine/update_sequence.h"
#include "tests/fuzz/device_script.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/engine_channels.h"
#include "tools/firmware_set.h"

namespace {

using namespace fennwick;

// Progress values are the bar's position: never outside 0..100.
class ProgressCheck final : public NotificationReceiver {
public:
    void Post(unsigned message, uintptr_t, intptr_t value) override {
        if (message == MSG_ENGINE_PROGRESS) FUZZ_EXPECT(value >= 0 && value <= 100);
    }
};

struct Fixture {
    std::string fileList;
    std::vector<std::string> payloads;  // each archive's bytes after its header
    fuzz::SilentLog log;
    ProgressCheck progress;
    bool trace = false;

    Fixture() {
        const std::string& folder = fuzz::ScratchFolder();
        // Two of the small set: one plain archive and the product configuration, which brings the
        // extra mode switch before it.
        for (const FirmwareSetEntry& entry : FirmwareSetTable) {
            const std::string name = entry.fileName;
            if (name != "secondary_boot.wrapped" && name != "productConfig.bin") continue;
            const std::vector<uint8_t> bytes = BuildArchive(entry, true);
            fuzz::WriteFile(folder + "/" + name, bytes.data(), bytes.size());
            fileList += (fileList.empty() ? "" : ";") + folder + "/" + name;
            payloads.emplace_back(bytes.begin() + entry.headerLength, bytes.end());
        }
        // The modem's port as the drivers record it, for the searches after each mode switch.
        const std::string registry =
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum]\r\n"
            "\"Count\"=dword:00000001\r\n\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&1a2b3c&0&0000\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000"
            "\\Device Parameters]\r\n\"PortName\"=\"COM5\"\r\n";
        fuzz::WriteFile(folder + "/registry.reg", registry.data(), registry.size());
        setenv("FENNWICK_REGISTRY", (folder + "/registry.reg").c_str(), 1);
        // FENNWICK_FUZZ_TRACE=1 shows the engine's trace and result (to see what a seed reaches).
        trace = std::getenv("FENNWICK_FUZZ_TRACE") != nullptr;
        if (!trace) SetLogSink(&log);
        SetViewWindow(&progress);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    ResetChannelsForTesting();
    ClearCancel(0);
    VirtualClock clock;
    ScopedClock installed(clock);
    fuzz::Script().Start(data, size, clock);
    const int result = UpdateFirmware(0, "COM5", fixture.fileList.c_str());
    // A passed update sent every payload byte (each archive is one data block here).
    if (result == kUpdatePassed) {
        for (const std::string& payload : fixture.payloads)
            FUZZ_EXPECT(fuzz::Script().Written().find(payload) != std::string::npos);
    }
    fuzz::Script().Stop();
    if (fixture.trace) std::fprintf(stderr, "UpdateFirmware: %d after %llu ms\n", result,
                                    static_cast<unsigned long long>(clock.NowMs() - 1'000'000));
    FUZZ_EXPECT(result == kUpdatePassed || result == kUpdatePortOpenFailed || result == kUpdateFileOpenFailed ||
                result == kUpdateCommandRefused || result == kUpdateTransferFailed || result == kUpdatePortLost);
    return 0;
}
