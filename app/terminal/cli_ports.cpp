// The ports verb: what port discovery finds, and the registry values it saw on the way.
#include <cstdio>
#include <string>

#include "app/form_view.h"
#include "app/terminal/cli_verbs.h"
#include "app/terminal/console.h"
#include "app/terminal/exit_codes.h"
#include "app/terminal/modem_locator.h"
#include "host/port_discovery.h"
#include "host/registry.h"
#include "host/usb_devices.h"

namespace fennwick::cli {

namespace {

// Prints a report on finding a modem's port in three stages: the USB ttys, the main search with
// the registry values under each driver service, and the fallback search. The stages do not depend
// on each other, so the later ones still run and print when an earlier one has found a modem.
// Their results meet only in the exit code, which is a pass as soon as one of them succeeded.
constexpr uint32_t kMaxInstancesShown = 100;

// A value that cannot be read comes back as an empty string, so the callers treat it the same as
// one that is present but empty.
std::string ReadText(RegistryKey& key, const char* name) {
    char buffer[1024];
    uint32_t size = sizeof buffer;
    return key.ReadText(name, buffer, size) ? std::string(buffer) : std::string();
}

}  // namespace

int RunPorts(const CliOptions& options, TerminalOutput& output) {
    // The USB ttys first (Linux): what a run without FENNWICK_REGISTRY takes as the modem.
    std::string usbError;
    const std::vector<UsbTtyCandidate> ttys = ListUsbTtys(&usbError);
    const std::vector<UsbId> ids = ModemIds(options.usbIds);
    bool usbModem = false;
    // When the listing reports an error, this section is left out and usbModem stays false, so the
    // exit code then rests on the two searches below.
    if (usbError.empty()) {
        std::string idList;
        for (const UsbId& id : ids) idList += (idList.empty() ? "" : ", ") + UsbIdText(id);
        output.Line("USB ttys (the modem: interface 00 of " + idList + "):");
        if (ttys.empty()) output.Line("  none");
        for (const std::string& line : DescribeUsbTtys(ttys, ids)) output.Line("  " + line);
        usbModem = ChooseModem(ttys, ids).has_value();
    }
    for (const std::string& line : DescribePortPlaces()) output.Line(line);

    const int found = FindModemPort();
    output.Line("Main search: " + (found != 0 ? PortText(found) : std::string("nothing found")));
    for (const char* service : DriverServiceTable) {
        RegistryKey key;
        const std::string enumKey = std::string("SYSTEM\\CurrentControlSet\\Services\\") + service + "\\Enum";
        // A service whose Enum key does not open is passed over without a line; one that opens but
        // has no readable Count is reported.
        if (!key.Open(RegistryRoot::LocalMachine, enumKey.c_str(), RegistryAccess::Read)) continue;
        uint32_t count = 0;
        if (!key.ReadNumber("Count", count)) {
            output.Line(std::string("  ") + service + ": Enum key without a readable Count");
            continue;
        }
        output.Line(std::string("  ") + service + ": Count " + std::to_string(count));
        // Count comes from the registry, so the loop has its own bound: a Count of 150 is printed
        // as 150, but only indexes 0 to 99 are listed.
        for (uint32_t index = 0; index < count && index < kMaxInstancesShown; ++index) {
            const std::string instance = ReadText(key, std::to_string(index).c_str());
            if (instance.empty()) {
                output.Line("    " + std::to_string(index) + ": (no value)");
                continue;
            }
            RegistryKey params;
            std::string portName = "(no Device Parameters key)";
            const std::string paramsKey = "SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters";
            if (params.Open(RegistryRoot::LocalMachine, paramsKey.c_str(), RegistryAccess::Read)) {
                const std::string name = ReadText(params, "PortName");
                portName = name.empty() ? "(no PortName)" : "PortName " + name;
            }
            // This only adds a note to the line; the instance is listed with its port name either
            // way.
            const bool interfaceZero = instance.find("MI_00") != std::string::npos;
            output.Line("    " + std::to_string(index) + ": " + instance + " -> " + portName +
                        (interfaceZero ? "" : "  (not interface MI_00: skipped)"));
        }
    }
    int field = 0;
    // The field is printed whether or not the search succeeded, so a value that was turned down
    // can still be seen.
    const bool fallback = FindModemPortFallback(field);
    output.Line("Fallback search: port field " + std::to_string(field) +
                (fallback ? " (" + PortText(field) + ")" : " (below 3: nothing usable)"));
    return found != 0 || fallback || usbModem ? kExitPassed : kExitNoModem;
}

}  // namespace fennwick::cli
