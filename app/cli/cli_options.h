// The command line of fennwick-cli: verbs, their options, and the help texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/output/cli_words.h"
#include "host/modem_locator.h"
#include "host/usb_devices.h"

namespace fennwick::cli {

enum class Verb { kNone, kUpdate, kStation, kProbe, kInspect, kPorts, kRecover, kHistory, kVersion, kHelp };

// The --port argument: "COMn" (any case) or "n" give a number; an absolute path names a device.
struct PortChoice {
    int number = 0;          // n of COMn; 0 when a device path was given
    std::string devicePath;  // POSIX only: the device as it stands
};

// fennwick-cli's come-back limit unless --come-back-limit is given, in seconds.
#ifdef _WIN32
inline constexpr double kCliComeBackLimitDefaultS = 120.0;
#define FENNWICK_CLI_COME_BACK_DEFAULT "120"
#else
inline constexpr double kCliComeBackLimitDefaultS = 60.0;
#define FENNWICK_CLI_COME_BACK_DEFAULT "60"
#endif

struct CliOptions {
    Verb verb = Verb::kNone;
    bool help = false;        // --help for the verb (kNone: the overview)
    bool man = false;         // --man (not in the help): the manual page in roff, made from the help texts
    bool yes = false;         // -y
    bool json = false;
    bool verbose = false;     // -v: the engine's trace live
    bool quiet = false;       // -q: only the result
    std::string logFile;      // --log: the engine's trace (empty: a new file in the state folder)
    std::optional<PortChoice> port;
    std::vector<PortChoice> ports;   // update: every --port given, in order (several: several modems)
    bool all = false;                // update --all: every modem found at the start, at once
    bool again = false;              // station --again: update modems the history says are current
    std::string firmwareDir;  // empty: the carried set
    double timeoutS = 60.0;   // update: finding a ready modem; probe: finding its port
    double silenceLimitS = 300.0;  // update: a modem silent this long ends the run (kDefaultSilenceLimitS)
    // update: how long the modem's port may take to come back after a mode switch and after the
    // update (kDefaultPortSearchLimitMs; on Windows 120 s, as the first switch on a PC may wait for
    // the system to install a driver for the download-mode device)
    double comeBackLimitS = kCliComeBackLimitDefaultS;
    std::vector<std::string> files;  // inspect
    std::vector<UsbId> usbIds;       // --usb: more ids of the modem's USB device (Linux)
    // update, probe, recover: --imei and --usb-path pick the modem (ApplyModemSelection turns the
    // choice into port and ports before the verb runs)
    ModemSelector select;
    bool sha256 = false;             // inspect --sha256: print each file's SHA-256
    // history: the filters and the form
    std::string imei;                // --imei: only this modem's records
    bool hasSince = false;           // --since given: only records that started then or later
    int64_t sinceSeconds = 0;        // its moment, seconds since 1970 (UTC)
    bool failed = false;             // --failed: only records of failed runs
    bool csv = false;                // --csv: comma-separated values with a header row
    std::string historyFile;         // --file: another station's history, read only
};

inline uint32_t ComeBackLimitMs(const CliOptions& options) {
    return static_cast<uint32_t>(options.comeBackLimitS * 1000.0);
}

// True when the update covers several modems at once (--all, or --port given more than once).
inline bool UpdatesSeveral(const CliOptions& options) { return options.all || options.ports.size() > 1; }

// Parses argv[1..] (with CLI11); false with a one-line reason in error for a usage error (never
// empty: "no verb given" for an empty command line), in the language given. A mistyped verb or
// option is answered with the nearest one ("did you mean"). When the verb was recognised before
// the error, options.verb names it (for its usage). error is left alone on success.
bool ParseCommandLine(const std::vector<std::string>& arguments, CliOptions& options, std::string& error,
                      Language language = Language::kEnglish);
// "COM7", "com7", "7" or "/dev/ttyACM0"; false for anything else.
bool ParsePortArgument(const std::string& text, PortChoice& port);

// The help text of a verb (kNone: the overview with the exit codes). Every text is plain lines:
// "Usage: " lines first, paragraphs, and lists whose items are indented by two spaces with the
// term and its explanation two or more spaces apart (explanations go on in deeper-indented lines).
// ManPage (cli_man.cpp) turns them into the manual page, so the two always say the same. The option
// lists come from the options CLI11 parses, so a help text names exactly the options its verb takes.
std::string HelpText(Verb verb, Language language = Language::kEnglish);
// The overview without the exit codes, and the exit codes alone; HelpText(kNone) is both.
std::string OverviewText(Language language = Language::kEnglish);
std::string ExitCodesText(Language language = Language::kEnglish);
// The short usage that a usage error prints on standard error when no verb was recognised.
std::string ShortUsage(Language language = Language::kEnglish);
// After a usage error of a verb: that verb's "Usage:" lines and where its help is.
std::string VerbUsage(Verb verb, Language language = Language::kEnglish);
// The verbs in the order the overview lists them.
inline constexpr Verb kVerbs[] = {Verb::kUpdate, Verb::kStation, Verb::kProbe, Verb::kInspect, Verb::kPorts, Verb::kRecover,
                                  Verb::kHistory, Verb::kVersion};
const char* VerbName(Verb verb);

// The manual page fennwick-cli.1 (roff, man macros) made from the help texts above.
std::string ManPage(const char* programVersion);

}  // namespace fennwick::cli
