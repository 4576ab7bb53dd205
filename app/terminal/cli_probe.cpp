// The probe verb: the liveness check and the identity queries, as the detection loop runs them.
#include <chrono>

#include "app/detection_loop.h"
#include "app/document.h"
#include "app/form_view.h"
#include "app/terminal/cli_verbs.h"
#include "app/terminal/console.h"
#include "app/terminal/exit_codes.h"
#include "app/terminal/modem_finder.h"
#include "common/clock.h"
#include "host/port_discovery.h"

namespace fennwick::cli {

namespace {
constexpr int kPinnedPortNumber = 1;
constexpr uint32_t kSearchPauseMs = 1000;

int Fail(TerminalOutput& output, int code, const std::string& outcome, const std::string& message) {
    output.Error("fennwick-cli: " + message);
    output.Json(JsonLine().Text("type", "result").Number("exit_code", code).Text("outcome", outcome).Text("message", message));
    return code;
}
}  // namespace

int RunProbe(const CliOptions& options, TerminalOutput& output) {
    std::string pinnedFolder;
    int number = 0;
    std::string portText;
    if (options.port) {
        number = options.port->number;
        portText = PortText(number);
        if (!options.port->devicePath.empty()) {
            std::string error;
            if (!PinDevicePath(options.port->devicePath, kPinnedPortNumber, pinnedFolder, error))
                return Fail(output, kExitPortOpen, "port-open", error);
            number = kPinnedPortNumber;
            portText = options.port->devicePath;
        }
    }
    struct PinnedCleanup {
        std::string& folder;
        ~PinnedCleanup() { RemovePinnedFolder(folder); }
    } pinnedCleanup{pinnedFolder};
    ModemFinder finder;
    if (std::string error; !finder.Start(options, kPinnedPortNumber, error))
        return Fail(output, kExitPortOpen, "port-open", error);
    for (const std::string& note : finder.Notes()) output.Error("fennwick-cli: " + note);

    if (number == 0) {
        // The detection loop's search: once a second until the time limit.
        Clock& clock = CurrentClock();
        const uint32_t start = clock.TickMs();
        const auto realStart = std::chrono::steady_clock::now();
        const auto limitMs = static_cast<uint64_t>(options.timeoutS * 1000.0);
        for (;;) {
            number = FindModemPort();
            if (number != 0) break;
            const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart);
            if (static_cast<uint32_t>(clock.TickMs() - start) >= limitMs || static_cast<uint64_t>(real.count()) >= limitMs)
                return Fail(output, kExitNoModem, "no-modem",
                            "port discovery found no modem within " + std::to_string(limitMs / 1000) + " s");
            clock.SleepMs(kSearchPauseMs);
        }
        portText = finder.PortLabel(number);
    }

    CFennwickDoc document;
    if (document.OpenProbePort(0, number, kProbeBaudRate) != 1) {
        const std::string trouble = finder.Trouble();
        return Fail(output, kExitPortOpen, "port-open", "cannot open " + portText + (trouble.empty() ? "" : ": " + trouble));
    }
    const int answered = document.ReadDeviceIdentity(0);
    document.CloseProbePort(0);
    if (answered != 1) return Fail(output, kExitNoModem, "no-answer", "no modem answered on " + portText);

    const std::string version = document.SoftwareVersion();
    const std::string firmware = document.FirmwareText(0);
    const std::string imei = document.ImeiText();
    output.Line("Port:             " + portText);
    output.Line("Software version: " + version);
    output.Line("Firmware:         " + firmware);
    output.Line("IMEI:             " + imei);
    output.Json(JsonLine()
                    .Text("type", "identity")
                    .Text("port", portText)
                    .Text("software_version", version)
                    .Text("firmware", firmware)
                    .Text("imei", imei));
    output.Json(JsonLine().Text("type", "result").Number("exit_code", kExitPassed).Text("outcome", "answered").Text("port", portText));
    return kExitPassed;
}

}  // namespace fennwick::cli
