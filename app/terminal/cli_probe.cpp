// The probe verb: the liveness check and the identity queries, as the detection loop runs them,
// then the modem's mode and what to do next, under the update lock and the modem's own lock
// (nothing reaches a modem in the middle of an update). Several modems are listed instead.
#include <chrono>

#include "app/detection_loop.h"
#include "app/document.h"
#include "app/terminal/cli_verbs.h"
#include "app/terminal/console.h"
#include "app/terminal/exit_codes.h"
#include "app/terminal/modem_choice.h"
#include "app/terminal/modem_claim.h"
#include "app/terminal/outside_text.h"
#include "app/terminal/probe_verdict.h"
#include "app/terminal/set_fingerprint.h"
#include "app/terminal/verb_port.h"
#include "app/terminal/verb_run.h"
#include "app/update_rules.h"
#include "common/clock.h"
#include "engine/at_exchange.h"
#include "host/instance_lock.h"

namespace fennwick::cli {

namespace {

// A probe that found no modem, could not reach it or was refused ends as every verb does (verb_run.h).
int Fail(TerminalOutput& output, int code, const std::string& outcome, const std::string& message,
         const std::string& advice = "") {
    VerbResult result{code, outcome, message};
    result.advice = advice;
    return ReportResult(output, result);
}

// AT%MODE? once on the probe's open port: the mode number, or -1 without a usable answer.
int ReadMode(ModemProbe& probe) {
    const int attempts = probe.attempts;
    probe.attempts = 1;
    std::string reply;
    const std::string body = probe.SendCommand("AT%MODE?", reply);
    probe.attempts = attempts;
    if (body == "error") return -1;
    return NumberAfterColon(reply.c_str());
}

// Several modems: each one's port, place and IMEI, and how to pick one.
int ListSeveral(TerminalOutput& output, std::vector<SeenModem>& modems) {
    AskImeis(modems, [&output](const std::string& warning) { output.Error("fennwick-cli: " + warning); });
    output.Line(std::to_string(modems.size()) + output.Pick(" modems found:", " Modems gefunden:"));
    for (const SeenModem& modem : modems) {
        output.Line(SeenModemLine(modem, output.Lang()));
        output.Json(JsonLine()
                        .Text("type", "modem")
                        .Text("port", modem.sighting.port)
                        .Text("place", modem.sighting.place)
                        .Text("imei", modem.sighting.imei));
    }
    output.Line(output.Pick("Pick one with --imei N or --usb-path P (or --port PORT).",
                            "Eines mit --imei N oder --usb-path P (oder --port PORT) w\u00e4hlen."));
    output.Json(JsonLine()
                    .Text("type", "result")
                    .Number("exit_code", kExitPassed)
                    .Text("outcome", "several-modems")
                    .Number("modems", static_cast<int64_t>(modems.size())));
    return kExitPassed;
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
    // The detection loop's search, once a second until the time limit, saying each time what it
    // looks for. Without a port given, more than one modem is listed rather than one of them taken.
    {
        Clock& clock = CurrentClock();
        const uint32_t start = clock.TickMs();
        const auto realStart = std::chrono::steady_clock::now();
        const auto limitMs = static_cast<uint64_t>(options.timeoutS * 1000.0);
        const std::string looking = SearchWords(options, output.Lang());
        for (;;) {
            if (!options.port) {
                std::vector<SeenModem> modems = ListModemsNow(options);
                if (modems.size() > 1) return ListSeveral(output, modems);
            }
            if (port.Find(0, false, [] { return false; }) == VerbPort::Search::kFound) break;
            const uint64_t realMs = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart).count());
            const uint64_t tickMs = static_cast<uint32_t>(clock.TickMs() - start);
            const uint64_t elapsedMs = std::max(realMs, tickMs);
            if (elapsedMs >= limitMs)
                return Fail(output, kExitNoModem, "no-modem",
                            output.Pick("port discovery found no modem within ", "die Anschlusssuche fand binnen ") +
                                std::to_string(limitMs / 1000) + output.Pick(" s", " s kein Modem"),
                            NoModemAdvice(output.Lang()));
            output.Status(std::string(output.Pick("looking for ", "suche ")) + looking + " (" + std::to_string(elapsedMs / 1000) +
                          " s / " + std::to_string(limitMs / 1000) + " s)");
            clock.SleepMs(VerbPort::kSearchPauseMs);
        }
    }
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
                    output.Pick("cannot open ", "kann nicht \u00f6ffnen: ") + EscapeControls(portText) +
                        (why.empty() ? "" : ": " + EscapeControls(why)));
    }
    const int answered = document.ReadDeviceIdentity(0);
    const int modeNumber = answered == 1 ? ReadMode(document.Probe(0)) : -1;
    document.CloseProbePort(0);
    if (answered != 1)
        return Fail(output, kExitNoModem, "no-answer",
                    output.Pick("no modem answered on ", "kein Modem antwortete an ") + EscapeControls(portText));

    const std::string version = document.SoftwareVersion();
    const std::string firmware = document.FirmwareText(0);
    const std::string imei = document.ImeiText();
    const ProbeMode mode = ProbeModeFromNumber(modeNumber);
    const bool inFamily = VersionAllowsUpdate(version);
    const std::string fingerprint = CarriedSetFingerprint();
    const std::string carriedVersion = CarriedVersionFromHistory(imei, fingerprint);
    const ProbeVerdict verdict = JudgeProbe(mode, inFamily, !carriedVersion.empty() && carriedVersion == version);
    const Language language = output.Lang();
    // The modem's answers are shown as fields: none of their bytes acts on the terminal or starts a line.
    output.Line(output.Pick("Port:             ", "Anschluss:        ") + EscapeControls(portText));
    output.Line(output.Pick("Software version: ", "Softwareversion:  ") + EscapeControls(version));
    output.Line(output.Pick("Firmware:         ", "Firmware:         ") + EscapeControls(firmware));
    output.Line("IMEI:             " + EscapeControls(imei));
    output.Line(output.Pick("Mode:             ", "Modus:            ") + ProbeModeWords(mode, language));
    output.Line(std::string(output.Pick("Version family:   ", "Versionsfamilie:  ")) +
                (inFamily ? output.Pick("yes (this tool may update it)", "ja (dieses Programm darf es erneuern)")
                          : output.Pick("no (this tool may not update it)", "nein (dieses Programm darf es nicht erneuern)")));
    output.Line(output.Pick("Carried set:      ", "Firmware-Satz:    ") + fingerprint);
    output.Line(output.Pick("Next:             ", "Weiter:           ") + ProbeAdviceWords(verdict, language));
    output.Json(JsonLine()
                    .Text("type", "identity")
                    .Text("port", portText)
                    .Text("software_version", version)
                    .Text("firmware", firmware)
                    .Text("imei", imei)
                    .Text("mode", ProbeModeName(mode))
                    .Bool("in_family", inFamily)
                    .Text("firmware_set", fingerprint)
                    .Text("advice", ProbeAdviceName(verdict.advice))
                    .Text("reason", verdict.reason));
    output.Json(JsonLine()
                    .Text("type", "result")
                    .Number("exit_code", kExitPassed)
                    .Text("outcome", "answered")
                    .Text("port", portText)
                    .Text("advice", ProbeAdviceName(verdict.advice)));
    return kExitPassed;
}

}  // namespace fennwick::cli
