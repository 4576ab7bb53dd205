#include "app/cli/verbs/modem_choice.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/core/update_rules.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/modem_claim.h"
#include "app/cli/output/outside_text.h"
#include "app/core/update_session.h"
#include "common/serial_line.h"
#include "host/instance_lock.h"
#include "host/port_discovery.h"
#include "host/usb_devices.h"
#include "probe/modem_probe.h"

namespace fennwick::cli {

namespace {

// The COM numbers a USB tty is reached by while its IMEI is asked (far from those the verbs use).
constexpr int kFirstAskNumber = 200;

bool RegistryIsTheSearch() {
#ifdef _WIN32
    return true;
#else
    const char* registry = std::getenv("FENNWICK_REGISTRY");
    return registry != nullptr && *registry != '\0';
#endif
}

std::string AskImei(int number) {
    ModemProbe probe;
    if (probe.port.Open(number, kProbeBaudRate, 8, 1) != 1) return "";
    std::string imei;
    if (probe.IsAlive()) {
        char text[16] = {};
        if (probe.QueryImei(text) == 1) imei.assign(text, kImeiLength);
    }
    probe.port.Close();
    return imei;
}

}  // namespace

std::vector<SeenModem> ListModemsNow(const CliOptions& options) {
    std::vector<SeenModem> modems;
    if (RegistryIsTheSearch()) {
        for (const ModemInstance& instance : ListModemInstances()) {
            SeenModem modem;
            modem.number = instance.port;
            modem.sighting.port = ModemPortName(instance.port);
            modem.sighting.place = instance.location;
            modem.lockPlace = instance.location.empty() ? ModemPlace(instance.port, true) : RegistryPlace(instance.location);
            const bool twice = std::any_of(modems.begin(), modems.end(), [&](const SeenModem& m) { return m.number == modem.number; });
            if (!twice) modems.push_back(std::move(modem));
        }
        std::stable_sort(modems.begin(), modems.end(),
                         [](const SeenModem& a, const SeenModem& b) { return a.sighting.place < b.sighting.place; });
        return modems;
    }
    const std::vector<UsbTtyCandidate> ttys = ListUsbTtys();
    for (size_t index : ChooseModems(ttys, ModemIds(options.usbIds))) {
        SeenModem modem;
        modem.devNode = ttys[index].devNode;
        modem.sighting.port = ttys[index].devNode;
        modem.sighting.usbPath = ttys[index].usbPath;
        modem.sighting.place = "USB " + ttys[index].usbPath;
        modem.lockPlace = modem.sighting.place;
        modems.push_back(std::move(modem));
    }
    return modems;
}

void AskImeis(std::vector<SeenModem>& modems, const std::function<void(const std::string&)>& warn) {
    std::vector<std::unique_ptr<ModemClaim>> claims;
    std::vector<std::string> warnings(modems.size());
    std::vector<std::thread> askers;
    for (size_t k = 0; k < modems.size(); ++k) {
        auto claim = std::make_unique<ModemClaim>([&warnings, k](const std::string& text) { warnings[k] = text; });
        if (!claim->Take(modems[k].lockPlace)) {
            warn(EscapeControls(modems[k].sighting.port) + ": " + claim->Refusal() + "; its IMEI was not asked");
            continue;
        }
        claims.push_back(std::move(claim));
        int number = modems[k].number;
        if (!modems[k].devNode.empty()) {
            number = kFirstAskNumber + static_cast<int>(k);
            SetPortDevice(number, [node = modems[k].devNode] { return node; });
        }
        askers.emplace_back([&modems, k, number] { modems[k].sighting.imei = AskImei(number); });
    }
    for (std::thread& asker : askers) asker.join();
    for (size_t k = 0; k < modems.size(); ++k) {
        if (!modems[k].devNode.empty()) SetPortDevice(kFirstAskNumber + static_cast<int>(k), nullptr);
        if (!warnings[k].empty()) warn(warnings[k]);
    }
}

PortChoice PortOf(const SeenModem& modem) {
    PortChoice port;
    if (modem.devNode.empty())
        port.number = modem.number;
    else
        port.devicePath = modem.devNode;
    return port;
}

std::string SeenModemText(const SeenModem& modem, Language language) {
    const ModemSighting& s = modem.sighting;
    return EscapeControls(s.port) + Pick(language, " at ", " an ") +
           (s.place.empty() ? Pick(language, "(no place)", "(kein Ort)") : EscapeControls(s.place)) + ", IMEI " +
           (s.imei.empty() ? Pick(language, "(no answer)", "(keine Antwort)") : EscapeControls(s.imei));
}

std::string SeenModemLine(const SeenModem& modem, Language language) {
    const ModemSighting& s = modem.sighting;
    return "  " + EscapeControls(s.port) + "  " + (s.place.empty() ? Pick(language, "(no place)", "(kein Ort)") : EscapeControls(s.place)) +
           "  IMEI " + (s.imei.empty() ? Pick(language, "(no answer)", "(keine Antwort)") : EscapeControls(s.imei));
}

std::optional<VerbResult> ApplyModemSelection(CliOptions& options, Language language,
                                              const std::function<void(const std::string&)>& warn) {
    if (!options.select.Given()) return std::nullopt;
    // Nothing reaches a modem while another update runs: the verb's own refusal says so.
    std::vector<SeenModem> modems;
    {
        const InstanceLock lock;
        if (const std::optional<VerbResult> refusal = UpdateLockRefusal(lock, ". Nothing was sent to a modem")) return refusal;
        modems = ListModemsNow(options);
        if (!options.select.imei.empty()) AskImeis(modems, warn);
    }
    std::vector<ModemSighting> sightings;
    for (const SeenModem& modem : modems) sightings.push_back(modem.sighting);
    const ModemSelection selection = SelectModem(sightings, options.select);
    std::string named;
    if (!options.select.imei.empty()) named += "IMEI " + options.select.imei;
    if (!options.select.usbPath.empty()) named += (named.empty() ? "" : ", ") + std::string(Pick(language, "place ", "Ort ")) + options.select.usbPath;
    if (selection.outcome == ModemSelection::Outcome::kChosen) {
        options.port = PortOf(modems[selection.index]);
        options.ports = {*options.port};
        return std::nullopt;
    }
    // One line: the modems that match (several) or that were found (none matches).
    const auto listed = [&](const std::vector<size_t>& indexes) {
        std::string text;
        for (size_t index : indexes) text += (text.empty() ? "" : "; ") + SeenModemText(modems[index], language);
        return text;
    };
    if (selection.outcome == ModemSelection::Outcome::kSeveral)
        return VerbResult(kExitNoModem, "several-modems",
                          Pick(language, "several modems match ", "mehrere Modems passen zu ") + EscapeControls(named) +
                              Pick(language, ", none was taken: ", ", keines wurde genommen: ") + listed(selection.matching));
    std::vector<size_t> all;
    for (size_t k = 0; k < modems.size(); ++k) all.push_back(k);
    return VerbResult(kExitNoModem, "no-modem",
                      Pick(language, "no modem matches ", "kein Modem passt zu ") + EscapeControls(named) +
                          (modems.empty() ? std::string(Pick(language, " (no modem was found)", " (kein Modem gefunden)"))
                                          : Pick(language, "; found: ", "; gefunden: ") + listed(all)));
}

std::string SearchWords(const CliOptions& options, Language language) {
#ifdef _WIN32
    (void)options;
    return Pick(language, "a modem port that the modem's drivers record in the registry",
                "einen Modem-Anschluss, den die Treiber des Modems in der Registry eintragen");
#else
    if (RegistryIsTheSearch())
        return Pick(language, "a modem port in the registry file ", "einen Modem-Anschluss in der Registry-Datei ") +
               EscapeControls(std::getenv("FENNWICK_REGISTRY"));
    std::string ids;
    for (const UsbId& id : ModemIds(options.usbIds)) ids += (ids.empty() ? "" : ", ") + UsbIdText(id);
    return Pick(language, "a USB device ", "ein USB-Ger\u00e4t ") + ids +
           Pick(language, " (the tty of its interface 00) or an announced simulated modem",
                " (das tty seiner Schnittstelle 00) oder ein angek\u00fcndigtes simuliertes Modem");
#endif
}

std::string NoModemAdvice(Language language) {
#ifdef _WIN32
    return Pick(language,
                "Check the cable (replug the modem), that Windows has installed its driver (Device Manager, "
                "Ports), that no connection manager holds it, and what `fennwick-cli ports` finds.",
                "Kabel pr\u00fcfen (das Modem neu einstecken), ob Windows seinen Treiber installiert hat "
                "(Ger\u00e4te-Manager, Anschl\u00fcsse), ob kein Verbindungsmanager es h\u00e4lt, und was "
                "`fennwick-cli ports` findet.");
#else
    return Pick(language,
                "Check the cable (replug the modem), that its driver is loaded (cdc_acm or option: "
                "`lsmod`), that ModemManager does not hold it (`systemctl stop ModemManager`), and what "
                "`fennwick-cli ports` finds.",
                "Kabel pr\u00fcfen (das Modem neu einstecken), ob sein Treiber geladen ist (cdc_acm oder "
                "option: `lsmod`), ob ModemManager es nicht h\u00e4lt (`systemctl stop ModemManager`), und "
                "was `fennwick-cli ports` findet.");
#endif
}

}  // namespace fennwick::cli
