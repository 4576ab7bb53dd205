// The probe verb: the liveness check and the identity queries, as the detection loop runs them,
// under the update lock and the modem's own lock (nothing reaches a modem in the middle of an update).
#include "app/core/update_rules.h"
#include "app/core/document.h"
#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/modem_claim.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/verbs/verb_port.h"
#include "app/cli/verbs/verb_run.h"
#include "host/instance_lock.h"

namespace fennwick::cli {

namespace {

int Fail(TerminalOutput& output, int code, const std::string& outcome, const std::string& message) {
    output.Error("fennwick-cli: " + message);
    output.Json(JsonLine().Text("type", "result").Number("exit_code", code).Text("outcome", outcome).Text("message", message));
    return code;
}
}  // namespace

int RunProbe(const CliOptions& options, TerminalOutput& output) {
    // Taken before any port is opened, and held until the identity has been read.
    const InstanceLock lock;
    if (const std::optional<VerbResult> refusal = UpdateLockRefusal(lock, ". Nothing was sent to a modem"))
        return Fail(output, refusal->exitCode, refusal->outcome, refusal->message);

    VerbPort port;
    if (std::string error; !port.Start(options, error)) return Fail(output, kExitPortOpen, "port-open", error);
    for (const std::string& note : port.Finder().Notes()) output.Error("fennwick-cli: " + EscapeControls(note));
    // The detection loop's search: once a second until the time limit.
    if (port.Find(options.timeoutS, false, [] { return false; }) != VerbPort::Search::kFound)
        return Fail(output, kExitNoModem, "no-modem",
                    "port discovery found no modem within " +
                        std::to_string(static_cast<uint64_t>(options.timeoutS * 1000.0) / 1000) + " s");
    const int number = port.Number();
    const std::string portText = port.Label();
    ModemFinder& finder = port.Finder();

    ModemClaim claim([&output](const std::string& warning) { output.Error("fennwick-cli: " + warning); });
    if (!claim.Take(ModemPlace(number, FoundThroughRegistry(options))))
        return Fail(output, kExitAlreadyRunning, "already-running", claim.Refusal());

    CFennwickDoc document;
    if (document.OpenProbePort(0, number, kProbeBaudRate) != 1) {
        std::string why = document.ProbeOpenFailure(0);
        if (why.empty()) why = finder.Trouble();
        return Fail(output, kExitPortOpen, "port-open",
                    "cannot open " + EscapeControls(portText) + (why.empty() ? "" : ": " + EscapeControls(why)));
    }
    const int answered = document.ReadDeviceIdentity(0);
    document.CloseProbePort(0);
    if (answered != 1) return Fail(output, kExitNoModem, "no-answer", "no modem answered on " + EscapeControls(portText));

    const std::string version = document.SoftwareVersion();
    const std::string firmware = document.FirmwareText(0);
    const std::string imei = document.ImeiText();
    // The modem's answers are shown as fields: none of their bytes acts on the terminal or starts a line.
    output.Line("Port:             " + EscapeControls(portText));
    output.Line("Software version: " + EscapeControls(version));
    output.Line("Firmware:         " + EscapeControls(firmware));
    output.Line("IMEI:             " + EscapeControls(imei));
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
