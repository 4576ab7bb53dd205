#include "app/terminal/cli_options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/terminal/console.h"
#include "app/terminal/exit_codes.h"

namespace fennwick::cli {

namespace {

// The limit of six characters keeps the later std::atoi within int: the largest text that passes
// is 999999. Leading zeros count towards the six, so "000007" passes and "0000007" does not. Signs
// and spaces are refused, which std::atoi alone would accept.
bool AllDigits(std::string_view text) {
    if (text.empty() || text.size() > 6) return false;
    // std::isdigit is defined for unsigned char values and EOF, so a byte above 0x7F, negative
    // where char is signed, has to be cast first.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Reads a whole argument as seconds, above 0 and up to 86400. `seconds` is written on success
// alone, so a caller can pass an option that already holds its default. strtod sets the grammar:
// "2.5" and "1e3" (1000) pass, "10s" does not.
bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // `end` still at the start means no number was read, and anything but the terminator at `end`
    // means text follows it. The comparison is written !(value > 0) because NaN, which strtod
    // accepts as "nan", fails every ordering and would slip through value <= 0. "inf" is stopped
    // by the upper limit.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(value > 0) || value > 86400) return false;
    seconds = value;
    return true;
}

// An argument as a usage message quotes it: control characters (a line end, an escape sequence)
// written as \xNN, so that the reason stays one line and cannot drive the terminal.
std::string Quoted(std::string_view text) {
    // A line end between a and b comes out as "a\x0Ab" inside the quotes.
    std::string out = "\"";
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below
        // 0x20 and be escaped; with it a UTF-8 file name stays readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // An escape takes four characters and the terminator, five of the eight bytes, because
            // %02X of a single byte is always two digits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Exact, case-sensitive match against the names VerbName gives; kNone stands for an unknown name,
// an empty one included.
Verb VerbNamed(std::string_view name) {
    for (Verb verb : kVerbs)
        if (name == VerbName(verb)) return verb;
    // help is not in kVerbs, which keeps it out of the short usage and out of the manual's
    // sections for each verb, so it has to be matched by hand.
    if (name == "help") return Verb::kHelp;
    return Verb::kNone;
}

}  // namespace

// Fills either devicePath or number, never both. A path is recognised by its leading slash alone;
// whether the device exists is not looked at. After a false return `port` may already hold a
// number out of range, as with "COM256", so callers must drop it.
bool ParsePortArgument(const std::string& text, PortChoice& port) {
    port = PortChoice{};
    if (!text.empty() && text[0] == '/') {
        port.devicePath = text;
        return true;
    }
    std::string_view digits = text;
    // The length test keeps a bare "COM" from being cut down to nothing; it goes on whole to
    // AllDigits and fails there on its letters. "com7" loses three characters and leaves "7".
    if (text.size() > 3 && (text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
        (text[2] == 'M' || text[2] == 'm'))
        digits.remove_prefix(3);
    if (!AllDigits(digits)) return false;
    // std::atoi needs a terminated string, which a string_view does not promise, hence the copy.
    port.number = std::atoi(std::string(digits).c_str());
    // AllDigits lets 0 and numbers up to 999999 through; the range is settled here. 0 must fail
    // because it is the value that marks a device path in PortChoice.
    return port.number >= 1 && port.number <= 255;
}

bool ParseCommandLine(const std::vector<std::string>& arguments, CliOptions& options, std::string& error) {
    auto fail = [&error](const std::string& reason) {
        error = reason;
        return false;
    };
    options = CliOptions{};
    size_t i = 0;
    if (arguments.empty()) return fail("no verb given");
    if (arguments[0] == "--help" || arguments[0] == "-h") {
        options.help = true;
        return true;
    }
    if (arguments[0] == "--man" && arguments.size() == 1) {
        options.man = true;
        return true;
    }
    if (arguments[0] == "--version") {
        if (arguments.size() > 1) return fail("--version takes nothing after it");
        options.verb = Verb::kVersion;
        return true;
    }
    options.verb = VerbNamed(arguments[0]);
    if (options.verb == Verb::kNone) return fail("unknown verb " + Quoted(arguments[0]));
    if (options.verb == Verb::kHelp) {
        options.help = true;
        options.verb = Verb::kNone;
        if (arguments.size() > 2) return fail("help takes at most one verb");
        if (arguments.size() == 2) {
            options.verb = VerbNamed(arguments[1]);
            if (options.verb == Verb::kNone || options.verb == Verb::kHelp)
                return fail("unknown verb " + Quoted(arguments[1]));
        }
        return true;
    }
    if (options.verb == Verb::kProbe) options.timeoutS = 10.0;
    const Verb verb = options.verb;
    for (i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) return false;
            out = arguments[++i];
            return true;
        };
        std::string text;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--json" && verb != Verb::kVersion) {
            options.json = true;
        } else if (argument == "--yes" && verb == Verb::kUpdate) {
            options.yes = true;
        } else if ((argument == "--verbose" || argument == "-v") && (verb == Verb::kUpdate || verb == Verb::kProbe || verb == Verb::kRecover)) {
            options.verbose = true;
        } else if ((argument == "--quiet" || argument == "-q") && (verb == Verb::kUpdate || verb == Verb::kRecover)) {
            options.quiet = true;
        } else if (argument == "--log" && (verb == Verb::kUpdate || verb == Verb::kRecover)) {
            if (!value(options.logFile) || options.logFile.empty()) return fail("--log needs a file");
        } else if (argument == "--port" && (verb == Verb::kUpdate || verb == Verb::kProbe || verb == Verb::kRecover)) {
            PortChoice port;
            if (!value(text)) return fail("--port needs a value (COMn, n or a device path)");
            if (!ParsePortArgument(text, port)) return fail("--port " + Quoted(text) + ": expected COMn, n (1-255) or a device path");
            if (!options.port) options.port = port;
            options.ports.push_back(port);
        } else if (argument == "--all" && verb == Verb::kUpdate) {
            options.all = true;
        } else if (argument == "--firmware" && verb == Verb::kUpdate) {
            if (!value(options.firmwareDir) || options.firmwareDir.empty()) return fail("--firmware needs a folder");
        } else if (argument == "--timeout" && (verb == Verb::kUpdate || verb == Verb::kProbe || verb == Verb::kRecover)) {
            if (!value(text) || !ParseSeconds(text, options.timeoutS))
                return fail("--timeout needs a number of seconds above 0 (at most 86400)");
        } else if (argument == "--usb" && verb != Verb::kInspect && verb != Verb::kVersion) {
            UsbId id;
            if (!value(text) || !ParseUsbId(text, id)) return fail("--usb needs VID:PID in hexadecimal, such as 4B5E:7A31");
            options.usbIds.push_back(id);
        } else if (argument == "--silence-limit" && verb == Verb::kUpdate) {
            if (!value(text) || !ParseSeconds(text, options.silenceLimitS))
                return fail("--silence-limit needs a number of seconds above 0 (at most 86400)");
        } else if (argument == "--come-back-limit" && verb == Verb::kUpdate) {
            if (!value(text) || !ParseSeconds(text, options.comeBackLimitS))
                return fail("--come-back-limit needs a number of seconds above 0 (at most 86400)");
        } else if (argument == "--sha256" && verb == Verb::kInspect) {
            options.sha256 = true;
        } else if (verb == Verb::kInspect && (argument.empty() || argument[0] != '-' || argument == "-")) {
            options.files.push_back(argument);
        } else {
            return fail("unknown option " + Quoted(argument) + " for this verb (see --help)");
        }
    }
    if (verb == Verb::kInspect && options.files.empty() && !options.help) return fail("inspect needs at least one file");
    if (verb == Verb::kProbe && options.ports.size() > 1) return fail("probe takes one --port");
    if (options.all && !options.ports.empty()) return fail("--all and --port exclude each other");
    if (options.verbose && options.quiet) return fail("-v and -q exclude each other");
    return true;
}

std::string HelpText(Verb verb) {
    std::string text;
    switch (verb) {
    case Verb::kUpdate:
        text =
            "Usage: fennwick-cli update [--port PORT] [--usb VID:PID] [--firmware DIR] [--yes] [--timeout S]\n"
            "                          [--silence-limit S] [--come-back-limit S] [--json] [--log FILE]\n"
            "                          [-v | -q]\n"
            "       fennwick-cli update --all | --port PORT --port PORT... [--usb VID:PID] [--firmware DIR]\n"
            "                          [--yes] [--come-back-limit S] [--json] [--log FILE]\n"
            "\n"
            "Finds the modem, checks its software version and replaces its firmware, as the UPDATE\n"
            "button of fennwick.exe does. Before the first AT command every archive of the set is checked\n"
            "(header, sizes, XOR, compressed payload inflated to its end) and, for the carried set,\n"
            "compared with the SHA-256 manifest built into the program; the carried set is written to\n"
            "the payload folder only once the modem has passed the version check, and checked again\n"
            "there. A bad set is refused and nothing is sent.\n"
            "After a passed update the tool waits for the modem to come back and prints its version.\n"
            "\n"
            "  --port PORT     use this port instead of searching: COMn, n, or (Linux) a device path,\n"
            "                  followed by its USB path when the modem re-enumerates under another name\n"
            "  --all           update every modem found at the start, up to 8 at once (more wait for a\n"
            "                  free place), each followed by the place of its USB device; one question\n"
            "                  for all, a table of results at the end; the exit code is the first\n"
            "                  failure's by the order of the exit codes (0 when all passed). Several\n"
            "                  --port values (COMn or device paths) take those modems only; a modem\n"
            "                  named twice is updated once. --log gets every modem's trace\n"
            "  --usb VID:PID   (Linux) also take a USB device with these ids as the modem (repeatable)\n"
            "  --firmware DIR  send the seven files of DIR (nocd.iso.wrapped, loader.wrapped,\n"
            "                  secondary_boot.wrapped, factory_tests.wrapped, modem.wrapped,\n"
            "                  mass_storage.wrapped, productConfig.bin) instead of the carried set;\n"
            "                  DIR is only read, never changed. When DIR holds a SHA256SUMS file\n"
            "                  (sha256sum's format) every file it lists must be there and match,\n"
            "                  and it must list the seven\n"
            "  --yes           start as soon as the modem is ready; answer every question with yes\n"
            "  --timeout S     give up when no modem is ready within S seconds (default 60)\n"
            "  --silence-limit S\n"
            "                  end the update when the modem has given no sign of life (no reply\n"
            "                  line, no acknowledgement, no step) for S seconds (default 300); the\n"
            "                  engine is asked to stop and to leave the modem in the best state it\n"
            "                  can reach. While its port is gone the come-back limit applies instead\n"
            "  --come-back-limit S\n"
            "                  give the modem's port S seconds to come back after each mode switch\n"
            "                  and after the update (default " FENNWICK_CLI_COME_BACK_DEFAULT "); a port that stays away longer\n"
            "                  ends the update with exit code 8\n"
            "  --json          one JSON object per line on standard output (progress, status, log, result)\n"
            "  --log FILE      write the engine's trace to FILE (default: a new file named by the date\n"
            "                  and time in $XDG_STATE_HOME/fennwick or ~/.local/state/fennwick; a failed\n"
            "                  run prints its path)\n"
            "  -v, --verbose   also show the engine's trace live\n"
            "  -q, --quiet     show only the result\n"
            "\n"
            "Only one update runs at a time (fennwick.exe and fennwick-cli share one lock).\n"
            "Ctrl-C during the update asks \"Downloading, are you sure exit ?\" first; SIGTERM and SIGHUP\n"
            "end it at once. Either way the engine is stopped (within 120 s), the extracted payload\n"
            "folder is removed and the modem's likely state is reported. Once the update has passed,\n"
            "Ctrl-C, SIGTERM or SIGHUP ends the wait for the modem at once.\n";
        break;
    case Verb::kProbe:
        text =
            "Usage: fennwick-cli probe [--port PORT] [--usb VID:PID] [--timeout S] [--json]\n"
            "\n"
            "Checks that the modem answers (AT, ATI) and reads its identity: port, software version,\n"
            "firmware text and IMEI. Without --port the port is searched for up to S seconds (default 10).\n";
        break;
    case Verb::kInspect:
        text =
            "Usage: fennwick-cli inspect [--sha256] [--json] FILE...\n"
            "\n"
            "Shows the header of each wrapped archive (type, id, header and payload length, signature\n"
            "type, XOR check, compressed or not, inner header, trailer and the size the compressed\n"
            "payload inflates to) and whether it is valid.\n"
            "\n"
            "  --sha256        also print each file's SHA-256\n"
            "  --json          one JSON object per file on standard output\n";
        break;
    case Verb::kPorts:
        text =
            "Usage: fennwick-cli ports [--usb VID:PID] [--json]\n"
            "\n"
            "Shows what port discovery finds (main search and fallback) and the driver services,\n"
            "device instances and port names it saw on the way. On Linux it lists every USB tty\n"
            "first (device node, USB path, ids, interface, driver) and marks the one taken as the modem:\n"
            "the tty of interface 00 of a device with ids 4B5E:7A31 (or --usb ids), the lowest USB path\n"
            "of several.\n"
            "\n"
            "  --json          one JSON object per finding on standard output\n";
        break;
    case Verb::kRecover:
        text =
            "Usage: fennwick-cli recover [--port PORT] [--usb VID:PID] [--timeout S] [--json] [--log FILE] [-v | -q]\n"
            "\n"
            "Brings a modem that an interrupted update left in download mode back to normal mode, with\n"
            "the recovery the update itself ends with. Sends no firmware: run update afterwards to\n"
            "complete it. Takes the same lock as update; Ctrl-C stops the recovery.\n"
            "\n"
            "  --port PORT     use this port instead of searching: COMn, n, or (Linux) a device path\n"
            "  --usb VID:PID   (Linux) also take a USB device with these ids as the modem (repeatable)\n"
            "  --timeout S     give up when no modem port is found within S seconds (default 60)\n"
            "  --json          one JSON object per line on standard output\n"
            "  --log FILE      write the engine's trace to FILE (default: a new file in the state folder)\n"
            "  -v, --verbose   also show the engine's trace live\n"
            "  -q, --quiet     show only the result\n";
        break;
    case Verb::kVersion:
        text =
            "Usage: fennwick-cli version\n"
            "       fennwick-cli --version\n"
            "\n"
            "Shows the program's version, the firmware set it carries (where it came from, a fingerprint\n"
            "and its size) and the build (compiler, build type, date and git commit when known).\n"
            "The fingerprint is the first 12 hex digits of the SHA-256 of what `sha256sum` prints for\n"
            "the seven files in the order they are sent (the order listed under update --firmware).\n";
        break;
    default:
        text = OverviewText() + ExitCodesText();
        break;
    }
    return text;
}

// These names are also what the parser accepts, so changing one here renames the verb on the
// command line. The hand-written help texts do not follow.
const char* VerbName(Verb verb) {
    switch (verb) {
    case Verb::kUpdate: return "update";
    case Verb::kProbe: return "probe";
    case Verb::kInspect: return "inspect";
    case Verb::kPorts: return "ports";
    case Verb::kRecover: return "recover";
    case Verb::kVersion: return "version";
    case Verb::kHelp: return "help";
    // kNone gives an empty string and not a null pointer, so the result can go straight into a
    // std::string.
    default: return "";
    }
}

// Kept apart from the exit codes because ManPage puts the details of the verbs between the two.
// The verb list is written by hand: a verb added to kVerbs must be added here as well, in the same
// order. A line at the left edge that ends in a colon, such as "Verbs:", becomes a section heading
// in the manual.
std::string OverviewText() {
    return "Usage: fennwick-cli VERB [options]\n"
           "       fennwick-cli VERB --help\n"
           "       fennwick-cli --help | --version\n"
           "\n"
           "Updates the firmware of a USB data-card modem over its serial (COM) port with the firmware\n"
           "set carried inside the program, and checks modems, ports and firmware archives.\n"
           "\n"
           "Verbs:\n"
           "  update    find the modem and update its firmware\n"
           "  probe     check that the modem answers and show its identity\n"
           "  inspect   show and check the headers of firmware archives\n"
           "  ports     show what port discovery finds, and why\n"
           "  recover   bring a modem left in download mode back to normal mode\n"
           "  version   show the program's version, the carried firmware set and the build\n"
           "  help      show this text, or with a verb that verb's text\n"
           "\n"
           "Options:\n"
           "  --help, -h  show this text (after a verb: that verb's options)\n"
           "  --version   the same as the verb version\n";
}

std::string ExitCodesText() {
    // The leading line end gives the blank line that parts this list from the overview when
    // HelpText joins them.
    std::string text = "\nExit codes:\n";
    for (const ExitCodeText& row : kExitCodeTexts) {
        // A row needs eight characters besides its meaning for codes of up to three digits, so a
        // meaning of up to 151 fits. snprintf would cut a longer one and lose the line end with
        // it, running two rows together.
        char line[160];
        // The code is padded to three places and followed by two spaces, so at least two spaces
        // part it from its meaning. Body relies on that gap to tell the term from the explanation.
        std::snprintf(line, sizeof line, "  %-3d  %s\n", row.code, row.meaning);
        text += line;
    }
    return text;
}

std::string ShortUsage() {
    std::string text = "Usage: fennwick-cli VERB [options]   (verbs:";
    for (Verb verb : kVerbs) text += std::string(" ") + VerbName(verb);
    return text + ")\nTry \"fennwick-cli --help\" for more.\n";
}

// The engine's result is not a plain truth value: 1 is the pass, while 0 is a failure with an exit
// code of its own.
int ExitCodeForEngineResult(int engineResult) {
    switch (engineResult) {
    case 1: return kExitPassed;
    case 0: return kExitPortOpen;
    case 2: return kExitMissingFile;
    case 4: return kExitCommandRefused;
    case 5: return kExitTransferFailed;
    case 6: return kExitPortGone;
    // A result without a case, 3 for instance, counts as a failed transfer, so an unexpected
    // number can never be reported as a pass.
    default: return kExitTransferFailed;
    }
}

// Any signal other than kHangUpSignal is reported as a termination. SignalWords makes the same
// split, so a further signal needs a case in both.
int ExitCodeForSignal(int signal) { return signal == kHangUpSignal ? kExitHangUp : kExitTerminated; }

const char* SignalWords(int signal) {
    return signal == kHangUpSignal ? "the terminal was closed (SIGHUP)" : "ended by SIGTERM";
}

}  // namespace fennwick::cli
