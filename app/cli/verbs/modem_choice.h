// The modems a verb sees before it takes one, and the choice among them (--imei, --usb-path):
// the registry's modem instances when the registry is the search (Windows, or a registry file
// given on Linux), else the USB ttys udev lists (one per USB device, as update --all takes them).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/verbs/verb_run.h"
#include "host/modem_locator.h"

namespace fennwick::cli {

struct SeenModem {
    ModemSighting sighting;
    int number = 0;          // the registry's COM number; 0 for a USB tty
    std::string devNode;     // the USB tty; empty for a registry port
    std::string lockPlace;   // the place its machine-wide lock is taken for
};

// The modems there are now, ordered by place. Nothing is opened.
std::vector<SeenModem> ListModemsNow(const CliOptions& options);

// Asks each modem for its IMEI (all at once, each under its own machine-wide lock; a modem another
// process holds is not asked). The caller holds the update lock. `warn` gets one line per modem
// that could not be asked.
void AskImeis(std::vector<SeenModem>& modems, const std::function<void(const std::string&)>& warn);

// The port a modem is given as to a verb: its COM number, or its tty as a device path.
PortChoice PortOf(const SeenModem& modem);

// --imei or --usb-path given: the one modem they name becomes the verb's port (options.port and
// options.ports), so that every verb takes it as if --port had named it. nullopt when the choice
// is made (or nothing was asked); else why no modem was taken, as the verb's result.
std::optional<VerbResult> ApplyModemSelection(CliOptions& options, Language language,
                                              const std::function<void(const std::string&)>& warn);

// One line per modem: "  <port>  <place>  IMEI <imei>".
std::string SeenModemLine(const SeenModem& modem, Language language);
// The same within a line: "<port> at <place>, IMEI <imei>".
std::string SeenModemText(const SeenModem& modem, Language language);

// What a search for the modem looks for now, in words ("a USB device 4B5E:7A31 (its tty of
// interface 00)", "a modem port in the registry file ...").
std::string SearchWords(const CliOptions& options, Language language);
// What to check when no modem was found: cable, driver, ModemManager, `fennwick-cli ports`.
std::string NoModemAdvice(Language language);

}  // namespace fennwick::cli
