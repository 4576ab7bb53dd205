// The ports verb: what port discovery finds, and the registry values it saw on the way.
#include <cstdio>
#include <string>

#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "host/modem_locator.h"
#include "app/cli/output/outside_text.h"
#include "app/core/update_session.h"
#include "host/port_discovery.h"
#include "host/registry.h"
#include "host/usb_devices.h"

namespace fennwick::cli {

namespace {

constexpr uint32_t kMaxInstancesShown = 100;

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
    if (usbError.empty()) {
        std::string idList;
        for (const UsbId& id : ids) idList += (idList.empty() ? "" : ", ") + UsbIdText(id);
        output.Line("USB ttys (the modem: interface 00 of " + idList + "):");
        if (ttys.empty()) output.Line("  none");
        for (const std::string& line : DescribeUsbTtys(ttys, ids)) {
            output.Line("  " + EscapeControls(line));  // names and attributes read from the system
            output.Json(JsonLine().Text("type", "usb-tty").Text("text", line));
        }
        usbModem = ChooseModem(ttys, ids).has_value();
    }
    for (const std::string& line : DescribePortPlaces()) {
        output.Line(EscapeControls(line));
        output.Json(JsonLine().Text("type", "place").Text("text", line));
    }

    const int found = FindModemPort();
    // The instance that gave the port found, to name it in words.
    std::string foundService, foundInstance;
    std::vector<std::string> details;
    for (const char* service : DriverServiceTable) {
        RegistryKey key;
        const std::string enumKey = std::string("SYSTEM\\CurrentControlSet\\Services\\") + service + "\\Enum";
        if (!key.Open(RegistryRoot::LocalMachine, enumKey.c_str(), RegistryAccess::Read)) continue;
        uint32_t count = 0;
        if (!key.ReadNumber("Count", count)) {
            details.push_back(std::string("  driver ") + service + ": its device list has no readable count");
            continue;
        }
        details.push_back(std::string("  driver ") + service + ": " + std::to_string(count) + " device instance(s)");
        for (uint32_t index = 0; index < count && index < kMaxInstancesShown; ++index) {
            const std::string instance = ReadText(key, std::to_string(index).c_str());
            if (instance.empty()) {
                details.push_back("    instance " + std::to_string(index) + ": no name recorded");
                continue;
            }
            RegistryKey params;
            std::string portName;
            const std::string paramsKey = "SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters";
            if (params.Open(RegistryRoot::LocalMachine, paramsKey.c_str(), RegistryAccess::Read))
                portName = ReadText(params, "PortName");
            const bool interfaceZero = instance.find("MI_00") != std::string::npos;
            if (interfaceZero && found != 0 && portName == ModemPortName(found) && foundInstance.empty()) {
                foundService = service;
                foundInstance = instance;
            }
            // Registry values: shown as fields.
            details.push_back("    " + EscapeControls(instance) + ": " +
                              (portName.empty() ? "no port name" : EscapeControls(portName)) +
                              (interfaceZero ? "" : " (not the modem's interface 00: not taken)"));
            output.Json(JsonLine()
                            .Text("type", "instance")
                            .Text("driver", service)
                            .Text("instance", instance)
                            .Text("port", portName)
                            .Bool("modem_interface", interfaceZero));
        }
    }
    int field = 0;
    const bool fallback = FindModemPortFallback(field);
    std::string summary;
    if (found != 0) {
        summary = "modem on " + ModemPortName(found);
        if (!foundInstance.empty())
            summary += " (driver " + foundService + ", instance " + EscapeControls(foundInstance) + ")";
    } else if (fallback) {
        summary = "modem on " + ModemPortName(field) + " (found by the fallback search: the newest port of a modem driver)";
    } else if (usbModem) {
        summary = "modem among the USB ttys above (marked); the registry names none";
    } else {
        summary = "no modem found: no modem driver lists a device with a port";
    }
    output.Line(summary);
    for (const std::string& line : details) output.Line(line);
    JsonLine result;
    result.Text("type", "result").Number("exit_code", found != 0 || fallback || usbModem ? kExitPassed : kExitNoModem).Text("outcome", found != 0 || fallback || usbModem ? "found" : "none");
    if (found != 0 || fallback) result.Text("port", ModemPortName(found != 0 ? found : field));
    if (!foundInstance.empty()) result.Text("driver", foundService).Text("instance", foundInstance);
    result.Text("search", found != 0 ? "main" : fallback ? "fallback" : usbModem ? "usb" : "none").Text("words", summary);
    output.Json(result);
    return found != 0 || fallback || usbModem ? kExitPassed : kExitNoModem;
}

}  // namespace fennwick::cli
