/*
 * Turns the argument list into a checked CliOptions, or into one line saying why it was refused,
 * and produces the help, usage and exit-code texts in English or German. BuildCommandLine sets up
 * a CLI11 tree from the text tables; ParseCommandLine runs it, sorts out what CLI11 left over, and
 * then checks the raw values in a fixed order. The help functions build the same tree without
 * parsing and let HelpFormatter print it, so parser and help share one list of options. Flags land
 * directly in a CliOptions, values first in RawValues.
 */
#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>

#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/history.h"

namespace fennwick::cli {

namespace {

// One text in both languages. The members are plain pointers and own nothing, so they have to
// refer to texts that live as long as the program, as the string literals in the tables below do.
struct Words {
    const char* english;
    const char* german;
};

// Picks one language of a Words pair as a std::string, which is the type the CLI11 description
// parameters and the string sums below need.
std::string Say(Language language, const Words& words) { return Pick(language, words.english, words.german); }

// True for one to six decimal digits and nothing else: no sign, blank or point. The length limit
// keeps the later std::atoi in ParsePortArgument within int, since the largest text let through is
// 999999.
bool AllDigits(std::string_view text) {
    if (text.empty() || text.size() > 6) return false;
    // The cast matters because std::isdigit is undefined for negative values, and a byte of a
    // UTF-8 character is negative where char is signed.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Reads a time limit in seconds, fractions allowed, above 0 and up to one day (86400). The output
// is written only on success, so a caller's default survives a refused text.
bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    // strtod reports overflow and underflow through errno but does not clear it, so a value left
    // by an earlier call would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must have moved and must stand on the terminating zero: "10" passes, "10s"
    // stops at the s and is refused. Writing !(value > 0) instead of value <= 0 also refuses
    // "nan", for which each comparison is false; "inf" fails the upper limit.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(value > 0) || value > 86400) return false;
    seconds = value;
    return true;
}

// An argument as a usage message quotes it: control characters (a line end, an escape sequence)
// written as \xNN, so that the reason stays one line and cannot drive the terminal.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Taken as unsigned so that bytes of 0x80 and above, the parts of UTF-8 characters, are
        // not mistaken for values below 0x20. They pass through unchanged and umlauts stay
        // readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // An escaped byte takes four characters and the terminating zero: an escape character,
            // 0x1B, becomes \x1B. Eight bytes are therefore enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------------------------
// The texts. Usage lines are written once ("Usage: " and lines indented by 7); the German help
// says "Aufruf: " and indents by 8. Option explanations are lines of at most ~78 characters.

struct VerbTexts {
    // The key TextsOf searches by; a verb without a row of its own gets the first row's texts.
    Verb verb;
    Words summary;  // the overview's line
    // Kept in English only, because UsageIn derives the German form. The text has to begin with
    // "Usage: " and end in a line end, and later lines carry seven blanks so that they line up
    // under the first.
    const char* usage;
    // Intro and outro paragraphs end in a line end themselves: make_help puts a single further
    // line end between blocks, and the two together give the blank line.
    Words intro;
    // A verb with nothing to add has two empty texts here, and make_help then leaves out the block
    // together with its blank line.
    Words outro;  // after the options (may be empty)
};

// One row for each verb that has a help page. Rows are found by their verb, so their order does
// not decide the order in the overview, which follows kVerbs; but the first row doubles as
// TextsOf's fallback.
const VerbTexts kVerbTexts[] = {
    {Verb::kUpdate,
     {"find the modem and update its firmware", "das Modem suchen und seine Firmware erneuern"},
     "Usage: fennwick-cli update [--port PORT | --imei N | --usb-path P] [--usb VID:PID] [--firmware DIR]\n"
     "                          [-y] [--timeout S] [--silence-limit S] [--come-back-limit S] [--json]\n"
     "                          [--log FILE] [-v | -q]\n"
     "       fennwick-cli update --all | --port PORT --port PORT... [--usb VID:PID] [--firmware DIR]\n"
     "                          [-y] [--come-back-limit S] [--json] [--log FILE]\n",
     {"Finds the modem, checks its software version and replaces its firmware, as the UPDATE\n"
      "button of fennwick.exe does. Before the first AT command every archive of the set is checked\n"
      "(header, sizes, XOR, compressed payload inflated to its end) and, for the carried set,\n"
      "compared with the SHA-256 manifest built into the program; the carried set is written to\n"
      "the payload folder only once the modem has passed the version check, and checked again\n"
      "there. A bad set is refused and nothing is sent.\n"
      "After a passed update the tool waits for the modem to come back and prints its version.\n",
      "Sucht das Modem, pr\u00fcft seine Softwareversion und ersetzt seine Firmware, wie es die Taste\n"
      "UPDATE von fennwick.exe tut. Vor dem ersten AT-Befehl wird jedes Archiv des Satzes gepr\u00fcft\n"
      "(Kopf, Gr\u00f6\u00dfen, XOR, komprimierte Nutzdaten bis zu ihrem Ende entpackt) und, beim\n"
      "mitgef\u00fchrten Satz, mit dem SHA-256-Verzeichnis im Programm verglichen; der mitgef\u00fchrte Satz\n"
      "wird erst in den Nutzdatenordner geschrieben, wenn das Modem die Versionspr\u00fcfung bestanden\n"
      "hat, und dort noch einmal gepr\u00fcft. Ein fehlerhafter Satz wird abgelehnt, nichts wird gesendet.\n"
      "Nach einem erfolgreichen Update wartet das Programm, bis das Modem zur\u00fcck ist, und zeigt\n"
      "seine Version.\n"},
     {"Only one update runs at a time (fennwick.exe and fennwick-cli share one lock).\n"
      "Ctrl-C during the update asks \"Downloading, are you sure exit ?\" first; SIGTERM and SIGHUP\n"
      "end it at once. Either way the engine is stopped (within 120 s), the extracted payload\n"
      "folder is removed and the modem's likely state is reported. Once the update has passed,\n"
      "Ctrl-C, SIGTERM or SIGHUP ends the wait for the modem at once.\n",
      "Es l\u00e4uft immer nur ein Update (fennwick.exe und fennwick-cli teilen eine Sperre).\n"
      "Strg-C w\u00e4hrend des Updates fragt zuerst \"Downloading, are you sure exit ?\"; SIGTERM und\n"
      "SIGHUP beenden es sofort. So oder so wird die Engine angehalten (binnen 120 s), der entpackte\n"
      "Nutzdatenordner entfernt und gemeldet, in welchem Zustand das Modem vermutlich ist. Ist das\n"
      "Update bestanden, beenden Strg-C, SIGTERM oder SIGHUP das Warten auf das Modem sofort.\n"}},
    {Verb::kStation,
     {"update every modem as it is plugged in, until stopped", "jedes Modem erneuern, sobald es eingesteckt wird, bis zum Anhalten"},
     "Usage: fennwick-cli station [--usb VID:PID] [--firmware DIR] [--come-back-limit S] [--again]\n"
     "                           [--json] [--log FILE] [-v]\n",
     {"Runs until stopped: every modem plugged in is updated, up to 16 at once (more wait\n"
      "their turn), each known by its place and its IMEI. A modem that re-enumerates during\n"
      "its update is the same modem; after a passed update its place shows \"done, unplug\"\n"
      "and is not updated again until the modem left and one is plugged in there. A modem\n"
      "whose IMEI the history shows passed with this firmware set is left alone (already\n"
      "current). Every modem gets a record in the history (verb \"station\").\n",
      "L\u00e4uft bis zum Anhalten: jedes eingesteckte Modem wird erneuert, bis zu 16 zugleich\n"
      "(weitere warten), jedes erkannt an seinem Platz und seiner IMEI. Ein Modem, das sich\n"
      "w\u00e4hrend seines Updates neu anmeldet, bleibt dasselbe; nach einem bestandenen Update\n"
      "zeigt sein Platz \"fertig, abziehen\" und wird erst wieder erneuert, wenn das Modem\n"
      "abgezogen und dort eines eingesteckt wurde. Ein Modem, dessen IMEI der Verlauf mit\n"
      "diesem Firmware-Satz als bestanden zeigt, bleibt unber\u00fchrt (schon aktuell).\n"},
     {"The station holds the update lock for its whole run. Ctrl-C starts no new update\n"
      "and asks whether to stop those running (each then returns its modem to normal mode);\n"
      "a second Ctrl-C stops them, as SIGTERM and SIGHUP do. The exit code is 0 when no\n"
      "update failed, else the first failure's by the order of the exit codes.\n",
      "Die Station h\u00e4lt die Update-Sperre w\u00e4hrend ihres ganzen Laufs. Strg-C startet kein\n"
      "neues Update und fragt, ob die laufenden angehalten werden (jedes setzt sein Modem dann\n"
      "in den Normalmodus zur\u00fcck); ein zweites Strg-C h\u00e4lt sie an, wie SIGTERM und SIGHUP.\n"
      "Der Exit-Code ist 0, wenn kein Update fehlschlug, sonst der des ersten Fehlers nach\n"
      "der Reihenfolge der Exit-Codes.\n"}},
    {Verb::kProbe,
     {"check that the modem answers and show its identity", "pr\u00fcfen, ob das Modem antwortet, und zeigen, wer es ist"},
     "Usage: fennwick-cli probe [--port PORT | --imei N | --usb-path P] [--usb VID:PID] [--timeout S]\n"
     "                         [--json]\n",
     {"Checks that the modem answers (AT, ATI) and reads its identity: port, software version,\n"
      "firmware text and IMEI; then its mode (normal or download, AT%MODE?), whether this tool may\n"
      "update its version, the carried set's fingerprint, and what to do next: update, recover, or\n"
      "nothing (the modem already runs the version the carried set gave it, as the history says).\n"
      "Without --port the port is searched for up to S seconds (default 10), each second saying what\n"
      "is looked for. Several modems are listed (port, place, IMEI); --imei or --usb-path picks one.\n",
      "Pr\u00fcft, ob das Modem antwortet (AT, ATI), und liest aus, wer es ist: Anschluss, Softwareversion,\n"
      "Firmwaretext und IMEI; dann seinen Modus (normal oder Download, AT%MODE?), ob dieses Programm\n"
      "seine Version erneuern darf, den Fingerabdruck des mitgef\u00fchrten Satzes und was zu tun ist:\n"
      "update, recover oder nichts (das Modem hat schon die Version, die ihm der mitgef\u00fchrte Satz gab,\n"
      "wie der Verlauf sagt). Ohne --port wird bis zu S Sekunden nach dem Anschluss gesucht (Vorgabe\n"
      "10), jede Sekunde mit dem, wonach gesucht wird. Mehrere Modems werden aufgelistet (Anschluss,\n"
      "Ort, IMEI); --imei oder --usb-path w\u00e4hlt eines.\n"},
     {"", ""}},
    {Verb::kInspect,
     {"show and check the headers of firmware archives", "die K\u00f6pfe von Firmware-Archiven zeigen und pr\u00fcfen"},
     "Usage: fennwick-cli inspect [--sha256] [--json] FILE...\n",
     {"Shows the header of each wrapped archive (type, id, header and payload length, signature\n"
      "type, XOR check, compressed or not, inner header, trailer and the size the compressed\n"
      "payload inflates to) and whether it is valid.\n",
      "Zeigt den Kopf jedes Archivs (Typ, Kennung, L\u00e4nge von Kopf und Nutzdaten, Signaturtyp,\n"
      "XOR-Pr\u00fcfung, komprimiert oder nicht, innerer Kopf, Schluss und die Gr\u00f6\u00dfe, auf die sich\n"
      "die komprimierten Nutzdaten entpacken) und ob es g\u00fcltig ist.\n"},
     {"", ""}},
    {Verb::kPorts,
     {"show what port discovery finds, and why", "zeigen, was die Anschlusssuche findet, und warum"},
     "Usage: fennwick-cli ports [--usb VID:PID] [--json]\n",
     {"Shows what port discovery finds (main search and fallback) and the driver services,\n"
      "device instances and port names it saw on the way. On Linux it lists every USB tty\n"
      "first (device node, USB path, ids, interface, driver) and marks the one taken as the modem:\n"
      "the tty of interface 00 of a device with ids 4B5E:7A31 (or --usb ids), the lowest USB path\n"
      "of several.\n",
      "Zeigt, was die Anschlusssuche findet (Hauptsuche und Ausweichsuche), und die Treiberdienste,\n"
      "Ger\u00e4teinstanzen und Anschlussnamen, die sie dabei sah. Unter Linux listet sie zuerst jedes\n"
      "USB-tty (Ger\u00e4tedatei, USB-Pfad, Kennungen, Schnittstelle, Treiber) und markiert das als Modem\n"
      "genommene: das tty der Schnittstelle 00 eines Ger\u00e4ts mit den Kennungen 4B5E:7A31 (oder den\n"
      "Kennungen von --usb), von mehreren das mit dem niedrigsten USB-Pfad.\n"},
     {"", ""}},
    {Verb::kRecover,
     {"bring a modem left in download mode back to normal mode",
      "ein im Download-Modus gebliebenes Modem in den Normalmodus zur\u00fcckbringen"},
     "Usage: fennwick-cli recover [--port PORT | --imei N | --usb-path P] [--usb VID:PID] [--timeout S]\n"
     "                           [--json] [--log FILE] [-v | -q]\n",
     {"Brings a modem that an interrupted update left in download mode back to normal mode, with\n"
      "the recovery the update itself ends with. Sends no firmware: run update afterwards to\n"
      "complete it. Takes the same lock as update; Ctrl-C stops the recovery.\n",
      "Bringt ein Modem, das ein unterbrochenes Update im Download-Modus lie\u00df, in den Normalmodus\n"
      "zur\u00fcck, mit dem Schritt, mit dem auch das Update endet. Sendet keine Firmware: danach update\n"
      "aufrufen, um es zu vollenden. Nimmt dieselbe Sperre wie update; Strg-C h\u00e4lt es an.\n"},
     {"", ""}},
    {Verb::kHistory,
     {"show the history of the updates run on this machine", "den Verlauf der Updates auf diesem Rechner zeigen"},
     "Usage: fennwick-cli history [--imei N] [--since DATE] [--failed] [--json | --csv] [--file FILE]\n",
     {"Shows the history of every update fennwick-cli ran (update, update --all, station,\n"
      "recover), one record per modem, newest first: when it started, the verb, port and place,\n"
      "IMEI, software version before and after, the firmware set's fingerprint, the result and\n"
      "exit code, and how long it took. The history is the file history.jsonl in the state\n"
      "folder ($XDG_STATE_HOME/fennwick or ~/.local/state/fennwick), one JSON object per line;\n"
      "it is never rotated or shortened. A line that is not a record (one cut off when the power\n"
      "went) is skipped with a warning.\n",
      "Zeigt den Verlauf jedes Updates, das fennwick-cli ausf\u00fchrte (update, update --all,\n"
      "station, recover), ein Eintrag je Modem, der neueste zuerst: Beginn, Verb, Anschluss und\n"
      "Ort, IMEI, Softwareversion vorher und nachher, der Fingerabdruck des Firmware-Satzes,\n"
      "Ergebnis und Exit-Code und die Dauer. Der Verlauf ist die Datei history.jsonl im\n"
      "Zustandsordner ($XDG_STATE_HOME/fennwick oder ~/.local/state/fennwick), ein JSON-Objekt je\n"
      "Zeile; er wird nie rotiert oder gek\u00fcrzt. Eine Zeile, die kein Eintrag ist (etwa eine\n"
      "beim Stromausfall abgeschnittene), wird mit einer Warnung \u00fcbersprungen.\n"},
     {"", ""}},
    {Verb::kVersion,
     {"show the program's version, the carried firmware set and the build",
      "die Version des Programms, den mitgef\u00fchrten Firmware-Satz und den Build zeigen"},
     "Usage: fennwick-cli version [--json]\n"
     "       fennwick-cli --version | -V\n",
     {"Shows the program's version, the firmware set it carries (where it came from, a fingerprint\n"
      "and its size) and the build (compiler, build type, date and git commit when known).\n"
      "The fingerprint is the first 12 hex digits of the SHA-256 of what `sha256sum` prints for\n"
      "the seven files in the order they are sent (the order listed under update --firmware).\n",
      "Zeigt die Version des Programms, den Firmware-Satz, den es mitf\u00fchrt (Herkunft, Fingerabdruck\n"
      "und Gr\u00f6\u00dfe), und den Build (Compiler, Build-Typ, Datum und Git-Commit, wenn bekannt).\n"
      "Der Fingerabdruck sind die ersten 12 Hex-Ziffern des SHA-256 dessen, was `sha256sum` f\u00fcr\n"
      "die sieben Dateien in ihrer Sendereihenfolge ausgibt (die Reihenfolge unter update --firmware).\n"},
     {"", ""}},
};

// Linear search by verb. It returns a reference into the static table, so the result stays valid
// for the whole run, and the caller need not test it because there is a result for every input.
const VerbTexts& TextsOf(Verb verb) {
    for (const VerbTexts& texts : kVerbTexts)
        if (texts.verb == verb) return texts;
    // Reached for a verb without a row, such as kNone or kHelp. The callers here sort those two
    // out beforehand: make_help and VerbUsage print a general text for them instead.
    return kVerbTexts[0];
}

const Words kOverviewIntro = {
    "Updates the firmware of a USB data-card modem over its serial (COM) port with the firmware\n"
    "set carried inside the program, and checks modems, ports and firmware archives.\n",
    "Erneuert die Firmware eines USB-Datenkarten-Modems \u00fcber seinen seriellen (COM-)Anschluss mit dem\n"
    "Firmware-Satz, den das Programm mitf\u00fchrt, und pr\u00fcft Modems, Anschl\u00fcsse und Firmware-Archive.\n"};
// UsageIn looks for the exact word "[options]" to put the German one in its place, so a change of
// that word here has to be made there too.
const char* const kOverviewUsage =
    "Usage: fennwick-cli VERB [options]\n"
    "       fennwick-cli VERB --help\n"
    "       fennwick-cli --help | --version | -V\n";
// The help verb is added to the tree by hand and has no row in kVerbTexts, so its summary stands
// on its own.
const Words kHelpSummary = {"show this text, or with a verb that verb's text",
                            "diesen Text zeigen, mit einem Verb den Text des Verbs"};

// German meanings of the exit codes (exit_codes.h holds the English ones).
const std::map<int, const char*> kGermanExitMeanings = {
    {kExitPassed, "bestanden (update: das Modem kam zur\u00fcck und meldete seine Version)"},
    {kExitNotDone, "nichts erneuert (Start abgelehnt, Nutzdatenordner oder Update-Sperre nicht bereit);\n"
                   "       history: die Verlaufsdatei ist nicht lesbar"},
    {kExitUsage, "Fehler in der Befehlszeile"},
    {kExitNoModem, "kein Modem gefunden, oder keines antwortete, binnen --timeout"},
    {kExitPortOpen, "der Anschluss des Modems lie\u00df sich nicht \u00f6ffnen"},
    {kExitMissingFile, "eine Firmware-Datei fehlt oder ist nicht lesbar"},
    {kExitCommandRefused, "das Modem hat einen Befehl abgelehnt"},
    {kExitTransferFailed, "die \u00dcbertragung eines Archivs ist fehlgeschlagen"},
    {kExitPortGone, "der Anschluss des Modems kam nicht zur\u00fcck"},
    {kExitVersionRefused, "die Softwareversion des Modems darf nicht erneuert werden"},
    {kExitBadFirmware, "der Firmware-Satz ist besch\u00e4digt (vor jedem AT-Befehl gepr\u00fcft); inspect: eine Datei ist ung\u00fcltig"},
    {kExitAlreadyRunning, "ein anderes Update l\u00e4uft, oder ein anderer Prozess h\u00e4lt das Modem (seine Sperre); nichts gesendet"},
    {kExitHangUp, "das Terminal wurde w\u00e4hrend des Updates geschlossen (SIGHUP)"},
    {kExitInterrupted, "mit Strg-C abgebrochen"},
    {kExitTerminated, "w\u00e4hrend des Updates durch SIGTERM beendet"},
};

// The usage lines in the language: German says "Aufruf: " and indents the lines after by one more.
std::string UsageIn(Language language, const char* usage) {
    // The table already holds the English form, so it is handed back as it is; the rest of the
    // function is the German rewriting.
    if (language != Language::kGerman) return usage;
    std::string out;
    std::string_view text = usage;
    bool first = true;
    // Takes one line off the front in each round. Both branches of remove_prefix shorten a
    // non-empty text, so the loop ends whether or not the last line has a line end.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Without a further line end, end is npos and substr then gives the whole remainder, which
        // is what the last line needs.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string german(line);
        // Replaces the first placeholder of the line; the 9 is the length of "[options]". The
        // syntax words such as PORT or DIR stay the same in both languages.
        if (const size_t at = german.find("[options]"); at != std::string::npos) german.replace(at, 9, "[Optionen]");
        // "Usage: " has 7 characters and "Aufruf: " has 8. The first line swaps one for the other,
        // and each later line gets one more blank, so a line indented by 7 ends up indented by 8
        // and the columns still agree.
        if (first && line.rfind("Usage: ", 0) == 0)
            out += "Aufruf: " + german.substr(7);
        else
            out += " " + german;
        // Put back for each line because find cut it off; a text that lacked a final line end
        // gains one.
        out += '\n';
        first = false;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The command line as CLI11 parses it. Values are taken as texts and checked afterwards, so that
// each refusal says in the tool's own words what the value should be.

struct RawValues {
    // Options that may be repeated, and positional arguments, collect here as lists. Whether
    // several are acceptable is decided in ParseCommandLine, which can then refuse them with its
    // own message.
    std::vector<std::string> ports, usbIds, files, helpVerbs;
    // Options of which the last one given counts. An empty string may mean "not given" or "given
    // as empty", so ParseCommandLine asks Given before it looks at most of these.
    std::string logFile, firmware, timeout, silenceLimit, comeBackLimit;
    std::string imei, since, historyFile, usbPath;
};

// The explanations of the options, by verb where they differ.
struct OptionWords {
    // Members of one type, filled by position in kOptionWords. A new member must get its row at
    // the same place there: the compiler would accept two swapped rows, and the help would show
    // the wrong explanations.
    Words port, portMany, all, usb, firmware, yes, timeoutUpdate, timeoutProbe, timeoutRecover, silence,
        comeBack, again, jsonUpdate, jsonLine, jsonInspect, jsonPorts, jsonVersion, logUpdate, logRecover, verbose,
        quiet, sha256, help, version, imei, since, failed, jsonHistory, csv, historyFile, selectImei, selectUsbPath;
};

// Rows follow the member order of OptionWords. A line break inside an explanation is where Item
// indents the next line, so the texts are broken by hand and do not end in a line end.
// FENNWICK_CLI_COME_BACK_DEFAULT is joined to its neighbours as a string literal, so it has to be
// a quoted text and not a number.
const OptionWords kOptionWords = {
    {"use this port instead of searching: COMn, n, or (Linux) a device path",
     "diesen Anschluss nehmen statt zu suchen: COMn, n oder (Linux) ein Ger\u00e4tepfad"},
    {"use this port instead of searching: COMn, n, or (Linux) a device path,\n"
     "followed by its USB path when the modem re-enumerates under another name",
     "diesen Anschluss nehmen statt zu suchen: COMn, n oder (Linux) ein Ger\u00e4tepfad,\n"
     "dem \u00fcber seinen USB-Pfad gefolgt wird, wenn das Modem unter anderem Namen wiederkommt"},
    {"update every modem found at the start, up to 8 at once (more wait for a\n"
     "free place), each followed by the place of its USB device; one question\n"
     "for all, a table of results at the end; the exit code is the first\n"
     "failure's by the order of the exit codes (0 when all passed). Several\n"
     "--port values (COMn or device paths) take those modems only; a modem\n"
     "named twice is updated once. --log gets every modem's trace",
     "jedes beim Start gefundene Modem erneuern, bis zu 8 zugleich (weitere warten\n"
     "auf einen freien Platz), jedes \u00fcber den Ort seines USB-Ger\u00e4ts verfolgt; eine\n"
     "Frage f\u00fcr alle, am Ende eine Tabelle der Ergebnisse; der Exit-Code ist der des\n"
     "ersten Fehlers nach der Reihenfolge der Exit-Codes (0, wenn alle bestanden).\n"
     "Mehrere --port (COMn oder Ger\u00e4tepfade) nehmen nur diese Modems; ein doppelt\n"
     "genanntes Modem wird einmal erneuert. --log erh\u00e4lt das Protokoll jedes Modems"},
    {"(Linux) also take a USB device with these ids as the modem (repeatable)",
     "(Linux) auch ein USB-Ger\u00e4t mit diesen Kennungen als Modem nehmen (mehrfach m\u00f6glich)"},
    {"send the seven files of DIR (nocd.iso.wrapped, loader.wrapped,\n"
     "secondary_boot.wrapped, factory_tests.wrapped, modem.wrapped,\n"
     "mass_storage.wrapped, productConfig.bin) instead of the carried set;\n"
     "DIR is only read, never changed. When DIR holds a SHA256SUMS file\n"
     "(sha256sum's format) every file it lists must be there and match,\n"
     "and it must list the seven",
     "die sieben Dateien des Ordners DIR senden (nocd.iso.wrapped, loader.wrapped,\n"
     "secondary_boot.wrapped, factory_tests.wrapped, modem.wrapped,\n"
     "mass_storage.wrapped, productConfig.bin) statt des mitgef\u00fchrten Satzes;\n"
     "DIR wird nur gelesen, nie ge\u00e4ndert. Liegt in DIR eine Datei SHA256SUMS\n"
     "(im Format von sha256sum), muss jede dort genannte Datei da sein und passen,\n"
     "und sie muss die sieben nennen"},
    {"start as soon as the modem is ready; answer every question with yes",
     "starten, sobald das Modem bereit ist; jede Frage mit ja beantworten"},
    {"give up when no modem is ready within S seconds (default 60)",
     "aufgeben, wenn binnen S Sekunden kein Modem bereit ist (Vorgabe 60)"},
    {"give up when no modem port is found within S seconds (default 10)",
     "aufgeben, wenn binnen S Sekunden kein Anschluss eines Modems gefunden ist (Vorgabe 10)"},
    {"give up when no modem port is found within S seconds (default 60)",
     "aufgeben, wenn binnen S Sekunden kein Anschluss eines Modems gefunden ist (Vorgabe 60)"},
    {"end the update when the modem has given no sign of life (no reply\n"
     "line, no acknowledgement, no step) for S seconds (default 300); the\n"
     "engine is asked to stop and to leave the modem in the best state it\n"
     "can reach. While its port is gone the come-back limit applies instead",
     "das Update beenden, wenn das Modem S Sekunden lang kein Lebenszeichen gab\n"
     "(keine Antwortzeile, keine Best\u00e4tigung, kein Schritt; Vorgabe 300); die Engine\n"
     "wird gebeten anzuhalten und das Modem im besten erreichbaren Zustand zu lassen.\n"
     "Solange sein Anschluss fort ist, gilt stattdessen die Frist f\u00fcr die R\u00fcckkehr"},
    {"give the modem's port S seconds to come back after each mode switch\n"
     "and after the update (default " FENNWICK_CLI_COME_BACK_DEFAULT "); a port that stays away longer\n"
     "ends the update with exit code 8",
     "dem Anschluss des Modems nach jedem Moduswechsel und nach dem Update\n"
     "S Sekunden f\u00fcr die R\u00fcckkehr geben (Vorgabe " FENNWICK_CLI_COME_BACK_DEFAULT "); ein Anschluss, der l\u00e4nger\n"
     "fortbleibt, beendet das Update mit Exit-Code 8"},
    {"update a modem even when the history shows it passed with this set",
     "ein Modem auch erneuern, wenn der Verlauf es mit diesem Satz als bestanden zeigt"},
    {"one JSON object per line on standard output (progress, status, log, result)",
     "ein JSON-Objekt je Zeile auf der Standardausgabe (progress, status, log, result)"},
    {"one JSON object per line on standard output",
     "ein JSON-Objekt je Zeile auf der Standardausgabe"},
    {"one JSON object per file on standard output",
     "ein JSON-Objekt je Datei auf der Standardausgabe"},
    {"one JSON object per finding on standard output",
     "ein JSON-Objekt je Fund auf der Standardausgabe"},
    {"the same as one JSON object on standard output",
     "dasselbe als ein JSON-Objekt auf der Standardausgabe"},
    {"write the engine's trace to FILE (default: a new file named by the date\n"
     "and time in $XDG_STATE_HOME/fennwick or ~/.local/state/fennwick; a failed\n"
     "run prints its path)",
     "das Protokoll der Engine in FILE schreiben (Vorgabe: eine neue Datei, nach\n"
     "Datum und Uhrzeit benannt, in $XDG_STATE_HOME/fennwick oder\n"
     "~/.local/state/fennwick; ein fehlgeschlagener Lauf nennt ihren Pfad)"},
    {"write the engine's trace to FILE (default: a new file in the state folder)",
     "das Protokoll der Engine in FILE schreiben (Vorgabe: eine neue Datei im Zustandsordner)"},
    {"also show the engine's trace live", "auch das Protokoll der Engine laufend zeigen"},
    {"show only the result", "nur das Ergebnis zeigen"},
    {"also print each file's SHA-256", "auch den SHA-256 jeder Datei ausgeben"},
    {"show this text (after a verb: that verb's options)", "diesen Text zeigen (nach einem Verb: dessen Optionen)"},
    {"the same as the verb version", "dasselbe wie das Verb version"},
    {"only the records of the modem with this IMEI", "nur die Eintr\u00e4ge des Modems mit dieser IMEI"},
    {"only the records of updates that started on or after DATE (YYYY-MM-DD,\n"
     "or a full ISO 8601 time such as 2027-01-02T08:30:00Z; UTC unless it\n"
     "gives an offset)",
     "nur die Eintr\u00e4ge von Updates, die am oder nach DATE begannen (JJJJ-MM-TT\n"
     "oder eine volle ISO-8601-Zeit wie 2027-01-02T08:30:00Z; UTC, wenn sie\n"
     "keinen Versatz nennt)"},
    {"only the records of updates that failed (exit code other than 0)",
     "nur die Eintr\u00e4ge fehlgeschlagener Updates (Exit-Code nicht 0)"},
    {"the records as stored: one JSON object per line", "die Eintr\u00e4ge wie gespeichert: ein JSON-Objekt je Zeile"},
    {"comma-separated values (RFC 4180) with a header row, for a spreadsheet",
     "durch Kommas getrennte Werte (RFC 4180) mit Kopfzeile, f\u00fcr eine Tabellenkalkulation"},
    {"read this history file (another station's) instead of your own; it is\n"
     "only read",
     "diese Verlaufsdatei (die einer anderen Station) statt der eigenen lesen;\n"
     "sie wird nur gelesen"},
    {"take the modem that answers with this IMEI (each modem found is asked)",
     "das Modem nehmen, das mit dieser IMEI antwortet (jedes gefundene Modem wird gefragt)"},
    {"take the modem at this place: its USB path (Linux: 1-2, as `fennwick-cli ports`\n"
     "shows it) or the place the registry records (Port_#0002.Hub_#0001)",
     "das Modem an diesem Ort nehmen: sein USB-Pfad (Linux: 1-2, wie `fennwick-cli ports`\n"
     "ihn zeigt) oder der Ort, den die Registry eintr\u00e4gt (Port_#0002.Hub_#0001)"},
};

// The tree of verbs and options. Built anew for each parse and each help text: the explanations
// are in the language asked for.
struct CommandLine {
    // Options in this tree keep references to raw and version below and to the CliOptions passed
    // to BuildCommandLine, and the formatter refers to verbOf. The object therefore has to stay at
    // one address once it is built.
    CLI::App app{"", "fennwick-cli"};
    // The verbs from kVerbs, without help. ParseCommandLine goes through this map to find the verb
    // that was used, and help is asked about separately.
    std::map<Verb, CLI::App*> verbs;
    CLI::App* help = nullptr;
    RawValues raw;
    // Set by -V or --version in front of a verb. It is kept apart from CliOptions because
    // ParseCommandLine turns it into the verb version.
    bool version = false;
    std::map<const CLI::App*, Verb> verbOf;  // kNone: the program itself and help
};

// The help texts: usage lines, the verb's paragraphs, and its option list from the options
// themselves: "  term  explanation", the explanation at column 18 (on the next line when the term
// is longer), its further lines indented as deep.
class HelpFormatter : public CLI::Formatter {
public:
    // Keeps a reference to the map and not a copy: BuildCommandLine creates the formatter while
    // the map is still empty and fills it afterwards. The map must outlive the formatter's use,
    // which holds because both belong to the same CommandLine.
    HelpFormatter(Language language, const std::map<const CLI::App*, Verb>& verbOf)
        : language_(language), verbOf_(verbOf) {}

    // CLI11 calls this for App::help(). It looks the app up in verbOf: the program itself, help
    // and an unknown app get the overview, a verb gets usage, intro, options and outro in that
    // order. The program name and mode CLI11 passes are not used, since the usage lines already
    // contain the name.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        const auto found = verbOf_.find(app);
        if (found == verbOf_.end() || found->second == Verb::kNone) return Overview(app);
        const VerbTexts& texts = TextsOf(found->second);
        std::string out = UsageIn(language_, texts.usage) + "\n" + Say(language_, texts.intro);
        std::string list;
        for (const CLI::Option* option : app->get_options()) {
            // An empty group marks an option as hidden, for example -v of probe or the FILE
            // argument of inspect. --help is left out of a verb's own page too, because the reader
            // has just used it.
            if (option->get_group().empty() || option->get_lnames() == std::vector<std::string>{"help"}) continue;
            // The 18 is the column at which the explanations start on every verb's page.
            list += Item(Term(option), option->get_description(), 18);
        }
        if (!list.empty()) out += "\n" + list;
        const std::string outro = Say(language_, texts.outro);
        if (!outro.empty()) out += "\n" + outro;
        return out;
    }

    // Builds the left side of a help entry, short names first: the yes flag gives "-y, --yes", a
    // value option gives "--port PORT". Flags have a type size of 0 in CLI11, so no value name is
    // added to them.
    static std::string Term(const CLI::Option* option) {
        std::string term;
        for (const std::string& name : option->get_snames()) term += (term.empty() ? "-" : ", -") + name;
        for (const std::string& name : option->get_lnames()) term += (term.empty() ? "--" : ", --") + name;
        if (option->get_type_size() != 0 && !option->get_type_name().empty()) term += " " + option->get_type_name();
        return term;
    }

    // "  term" and the explanation at `column`; its further lines indented as deep.
    static std::string Item(const std::string& term, const std::string& explanation, size_t column) {
        // Two leading blanks count towards the width. With column 18, "--firmware DIR" makes 16
        // characters and is followed by two blanks; "--come-back-limit S" makes 21, so its
        // explanation starts on the next line.
        std::string out = "  " + term;
        // The test asks for a gap of at least two blanks. It also guards the subtraction in the
        // else branch, which is unsigned and would wrap round to a huge count if the term were
        // longer than the column.
        if (out.size() + 2 > column) out += "\n" + std::string(column, ' ');
        else out += std::string(column - out.size(), ' ');
        // Every line end inside the explanation is followed by the indent at once. An explanation
        // that ended in a line end would therefore leave a line of blanks behind it.
        for (char c : explanation) {
            out += c;
            if (c == '\n') out += std::string(column, ' ');
        }
        return out + "\n";
    }

private:
    // The page for the program as a whole: usage, intro, the verbs and then the program's own
    // options. The exit codes are not part of it; HelpText adds them.
    std::string Overview(const CLI::App* app) const {
        std::string out = UsageIn(language_, kOverviewUsage) + "\n" + Say(language_, kOverviewIntro) + "\n";
        out += Pick(language_, "Verbs:\n", "Verben:\n");
        // The empty filter makes CLI11 list every subcommand; the call without an argument would
        // list only those that were parsed. They come in the order they were added, so help stands
        // last.
        for (const CLI::App* verb : app->get_subcommands({})) out += Item(verb->get_name(), verb->get_description(), 12);
        out += "\n";
        out += Pick(language_, "Options:\n", "Optionen:\n");
        // The options column is measured from the terms: two blanks before, two after. The longest
        // visible one, "-V, --version", has 13 characters, which gives column 17. Hidden options
        // count neither here nor in the output.
        size_t column = 0;
        for (const CLI::Option* option : app->get_options())
            if (!option->get_group().empty()) column = std::max(column, Term(option).size() + 4);
        for (const CLI::Option* option : app->get_options())
            if (!option->get_group().empty()) out += Item(Term(option), option->get_description(), column);
        return out;
    }

    Language language_;
    const std::map<const CLI::App*, Verb>& verbOf_;
};

// Creates the whole tree for one language. Flags write straight into options during the parse, so
// the caller's object must live as long as the returned line; values go into the line's own raw
// texts. Nothing is checked here beyond what CLI11 needs to split the arguments.
std::unique_ptr<CommandLine> BuildCommandLine(Language language, CliOptions& options) {
    // Allocated on the heap and handed out as a pointer, because the references taken below to
    // raw, version and verbOf would be left pointing at the old place if the object were moved.
    auto line = std::make_unique<CommandLine>();
    std::map<const CLI::App*, Verb>& verbOf = line->verbOf;
    CLI::App& app = line->app;
    RawValues& raw = line->raw;
    const OptionWords& w = kOptionWords;
    auto say = [language](const Words& words) { return Say(language, words); };
    app.formatter(std::make_shared<HelpFormatter>(language, verbOf));
    app.set_help_flag();  // help is an option like the others: the caller prints it
    // "/x" is a path on every system (CLI11 would take it for an option on Windows); the verbs
    // inherit this.
    app.allow_windows_style_options(false);
    // No verb is accepted at this stage, since --help, --version and --man stand alone;
    // ParseCommandLine refuses a line that has neither. More than one verb is not taken as a
    // second subcommand.
    app.require_subcommand(0, 1);
    // Makes CLI11 collect arguments it does not know instead of throwing. ParseCommandLine fetches
    // them with remaining() and can then suggest a near name or say which verb owns the option.
    app.allow_extras();
    app.add_flag("-h,--help", options.help, say(w.help));
    app.add_flag("-V,--version", line->version, say(w.version));
    // The empty group is the mark that HelpFormatter and OptionNames read: the flag works, but it
    // is neither listed nor suggested after a typing mistake.
    app.add_flag("--man", options.man)->group("");  // not in the help
    verbOf[&app] = Verb::kNone;

    auto flag = [&say](CLI::App* verb, const char* names, bool& target, const Words& words) {
        return verb->add_flag(names, target, say(words));
    };
    // For options with a single value. A repetition is not an error, the last one counts:
    // "--timeout 5 --timeout 9" gives 9.
    auto value = [&say](CLI::App* verb, const char* names, const char* typeName, std::string& target, const Words& words) {
        return verb->add_option(names, target, say(words))->type_name(typeName)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    // For repeatable options. expected(1) makes each occurrence take exactly one value, where a
    // list would otherwise go on and swallow the arguments after it; TakeAll keeps them all, so
    // "--port COM3 --port COM4" gives both in that order.
    auto values = [&say](CLI::App* verb, const char* names, const char* typeName, std::vector<std::string>& target,
                         const Words& words) {
        return verb->add_option(names, target, say(words))->type_name(typeName)->expected(1)->multi_option_policy(
            CLI::MultiOptionPolicy::TakeAll);
    };
    // Adds the verbs in the order of kVerbs, which becomes their order in the overview. A new verb
    // needs a row in kVerbTexts, a name in VerbName and a case in the switch; without a case it
    // would take --help and nothing else.
    for (Verb verb : kVerbs) {
        CLI::App* sub = app.add_subcommand(VerbName(verb), say(TextsOf(verb).summary));
        sub->set_help_flag();
        sub->allow_extras();
        // One formatter serves the whole tree and tells the pages apart through verbOf, which is
        // why each subcommand has to be entered there.
        sub->formatter(app.get_formatter());
        line->verbs[verb] = sub;
        verbOf[sub] = verb;
        // Writes the same field as the program's own -h, so "--help update" and "update --help"
        // both end as the verb update with help set.
        flag(sub, "-h,--help", options.help, w.help);
        switch (verb) {
        case Verb::kUpdate:
            values(sub, "--port", "PORT", raw.ports, w.portMany);
            flag(sub, "--all", options.all, w.all);
            value(sub, "--imei", "N", raw.imei, w.selectImei);
            value(sub, "--usb-path", "P", raw.usbPath, w.selectUsbPath);
            values(sub, "--usb", "VID:PID", raw.usbIds, w.usb);
            value(sub, "--firmware", "DIR", raw.firmware, w.firmware);
            flag(sub, "-y,--yes", options.yes, w.yes);
            value(sub, "--timeout", "S", raw.timeout, w.timeoutUpdate);
            value(sub, "--silence-limit", "S", raw.silenceLimit, w.silence);
            value(sub, "--come-back-limit", "S", raw.comeBackLimit, w.comeBack);
            flag(sub, "--json", options.json, w.jsonUpdate);
            value(sub, "--log", "FILE", raw.logFile, w.logUpdate);
            flag(sub, "-v,--verbose", options.verbose, w.verbose);
            flag(sub, "-q,--quiet", options.quiet, w.quiet);
            break;
        case Verb::kStation:
            values(sub, "--usb", "VID:PID", raw.usbIds, w.usb);
            value(sub, "--firmware", "DIR", raw.firmware, w.firmware);
            value(sub, "--come-back-limit", "S", raw.comeBackLimit, w.comeBack);
            flag(sub, "--again", options.again, w.again);
            flag(sub, "--json", options.json, w.jsonUpdate);
            value(sub, "--log", "FILE", raw.logFile, w.logUpdate);
            flag(sub, "-v,--verbose", options.verbose, w.verbose);
            break;
        case Verb::kProbe:
            // Collected as a list although probe takes one port: with the last-one-counts kind a
            // second --port would silently replace the first, whereas this way ParseCommandLine
            // sees both and refuses.
            values(sub, "--port", "PORT", raw.ports, w.port);
            value(sub, "--imei", "N", raw.imei, w.selectImei);
            value(sub, "--usb-path", "P", raw.usbPath, w.selectUsbPath);
            values(sub, "--usb", "VID:PID", raw.usbIds, w.usb);
            value(sub, "--timeout", "S", raw.timeout, w.timeoutProbe);
            flag(sub, "--json", options.json, w.jsonLine);
            flag(sub, "-v,--verbose", options.verbose, w.verbose)->group("");  // the engine's trace while it asks
            break;
        case Verb::kInspect:
            flag(sub, "--sha256", options.sha256, w.sha256);
            flag(sub, "--json", options.json, w.jsonInspect);
            // A positional argument bound to a list, so it takes as many files as are given. It is
            // hidden from the option list because the usage line already shows FILE.
            sub->add_option("FILE", raw.files)->group("");
            break;
        case Verb::kPorts:
            values(sub, "--usb", "VID:PID", raw.usbIds, w.usb);
            flag(sub, "--json", options.json, w.jsonPorts);
            break;
        case Verb::kRecover:
            values(sub, "--port", "PORT", raw.ports, w.port);
            value(sub, "--imei", "N", raw.imei, w.selectImei);
            value(sub, "--usb-path", "P", raw.usbPath, w.selectUsbPath);
            values(sub, "--usb", "VID:PID", raw.usbIds, w.usb);
            value(sub, "--timeout", "S", raw.timeout, w.timeoutRecover);
            flag(sub, "--json", options.json, w.jsonLine);
            value(sub, "--log", "FILE", raw.logFile, w.logRecover);
            flag(sub, "-v,--verbose", options.verbose, w.verbose);
            flag(sub, "-q,--quiet", options.quiet, w.quiet);
            break;
        case Verb::kHistory:
            value(sub, "--imei", "N", raw.imei, w.imei);
            value(sub, "--since", "DATE", raw.since, w.since);
            flag(sub, "--failed", options.failed, w.failed);
            flag(sub, "--json", options.json, w.jsonHistory);
            flag(sub, "--csv", options.csv, w.csv);
            value(sub, "--file", "FILE", raw.historyFile, w.historyFile);
            break;
        case Verb::kVersion:
            flag(sub, "--json", options.json, w.jsonVersion);
            break;
        default: break;
        }
    }
    // Kept out of line->verbs, so the search for the verb in ParseCommandLine does not find it. It
    // is tested on its own and handled before the values are checked.
    line->help = app.add_subcommand("help", say(kHelpSummary));
    line->help->set_help_flag();
    line->help->allow_extras();
    // Also a list, so that "help update probe" reaches ParseCommandLine and is refused there with
    // the tool's own sentence.
    line->help->add_option("VERB", raw.helpVerbs);
    // Mapped to kNone like the program itself, which makes make_help print the overview for it.
    verbOf[line->help] = Verb::kNone;
    return line;
}

// ---------------------------------------------------------------------------------------------
// "Did you mean": the known name nearest to a mistyped one.

// Edits (insert, delete, replace, swap two neighbours) from one text to the other.
size_t EditDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits that turn the first i bytes of a into the first j bytes of b.
    // The table has one row and one column more than the texts are long, for the empty beginnings,
    // and the answer stands in its last corner.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Turning i bytes into nothing takes i deletions, and building j bytes from nothing takes j
    // insertions; the two loops fill these borders, from which the rest is computed.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of a deletion, an insertion, and a replacement, which costs nothing
            // when the two bytes are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours count as one edit and not two. For "prot" and "port" the test
            // holds at i = j = 3, so d[3][3] becomes d[1][1] + 1 = 1, and the equal last letter
            // keeps the distance at 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The one known name the text most likely meant: the only one it begins (at least two letters
// after the dashes), else the nearest within one edit per four letters (at least one); empty when
// none is near or two are equally near.
std::string Nearest(std::string_view text, const std::vector<std::string>& known) {
    // Only the name is compared, so a value attached with = does not add to the distance. This
    // applies to long options alone; in a mistyped verb an equals sign stays part of the text.
    if (const size_t equals = text.find('='); equals != std::string_view::npos && text.rfind("--", 0) == 0)
        text = text.substr(0, equals);  // --optoin=value
    // Counts the leading dashes so that the limits below depend on the letters alone. Nothing but
    // dashes, or a single letter after them, is too little to guess from and gives no suggestion.
    const size_t dashes = text.find_first_not_of('-');
    if (dashes == std::string_view::npos || text.size() - dashes < 2) return "";
    std::vector<std::string> prefixed;
    // Only names longer than the text count as completions. "--silence" begins just
    // --silence-limit and is answered at once; "--us" begins both --usb and --usb-path among
    // update's options, so the distances decide: 1 and 6, giving --usb.
    for (const std::string& name : known)
        if (name.size() > text.size() && name.rfind(text, 0) == 0) prefixed.push_back(name);
    if (prefixed.size() == 1) return prefixed.front();
    // Whole groups of four letters, but at least one edit: "--tiemout" has 7 letters and may be 1
    // edit away, which the swap in --timeout is; a name of 13 letters may be 3 away.
    const size_t allowed = std::max<size_t>(1, (text.size() - dashes) / 4);
    std::string best;
    // Starts one above the limit, so any name within it replaces the empty start.
    size_t bestDistance = allowed + 1;
    bool tie = false;
    for (const std::string& name : known) {
        const size_t distance = EditDistance(text, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
            tie = false;
        } else if (distance == bestDistance) {
            // Two names at the same distance leave the guess open. A nearer one found later clears
            // the mark again, and a tie outside the limit does no harm because the last line tests
            // the distance as well.
            tie = true;
        }
    }
    return bestDistance <= allowed && !tie ? best : "";
}

// The long names a user may be told about, with their dashes. Hidden options are passed over, so a
// suggestion does not reveal --man; short names are not offered, and a positional argument has no
// long name to add.
std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty() && option->get_lnames() != std::vector<std::string>{"help"}) continue;
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}

std::vector<std::string> VerbNames() {
    std::vector<std::string> names;
    for (Verb verb : kVerbs) names.push_back(VerbName(verb));
    // Added by hand here as in the tree, so that a mistyped help is recognised too.
    names.push_back("help");
    return names;
}

// An empty suggestion gives an empty text, so callers can append the result without testing it
// first.
std::string DidYouMean(Language language, const std::string& suggestion) {
    if (suggestion.empty()) return "";
    return Pick(language, "; did you mean ", "; meinten Sie ") + Quoted(suggestion) + "?";
}

// Exact, case-sensitive match: "Update" is not a verb and gives kNone, which the callers read as
// unknown. help is tested separately since it is not among the verbs searched.
Verb VerbNamed(std::string_view name) {
    for (Verb verb : kVerbs)
        if (name == VerbName(verb)) return verb;
    if (name == "help") return Verb::kHelp;
    return Verb::kNone;
}

// For "udpate" the swap is one edit and six letters allow one, so the reason reads: unknown verb
// "udpate"; did you mean "update"?
std::string UnknownVerb(Language language, const std::string& text) {
    return Pick(language, "unknown verb ", "unbekanntes Verb ") + Quoted(text) + DidYouMean(language, Nearest(text, VerbNames()));
}

// The verb an option belongs to when it is not this one's (the first such in the overview's order).
std::string OwnerOf(const CommandLine& line, const std::string& option) {
    // Compares with the full long name and stops at the first verb that has it. The at() calls
    // succeed because BuildCommandLine enters every verb of kVerbs in the map.
    for (Verb verb : kVerbs) {
        const std::vector<std::string> names = OptionNames(*line.verbs.at(verb));
        if (std::find(names.begin(), names.end(), option) != names.end()) return VerbName(verb);
    }
    return "";
}

// An option the verb (kNone: the program before any verb, and help) does not take.
std::string UnknownOption(Language language, const CommandLine& line, Verb verb, const std::string& text) {
    // Tells whether there is a verb whose options can be searched. For kNone and kHelp the
    // program's own options are used, and the words "for this verb" are left out.
    const bool ofVerb = verb != Verb::kNone && verb != Verb::kHelp;
    std::string reason = Pick(language, "unknown option ", "unbekannte Option ") + Quoted(text) +
                         (ofVerb ? Pick(language, " for this verb", " f\u00fcr dieses Verb") : "");
    // A near name in this verb is tried before other verbs, since a typing mistake is likelier
    // than the wrong verb. "update --sha256" has no near name there, so OwnerOf finds it and the
    // reason ends with "(it is an option of inspect)".
    const std::string suggestion = Nearest(text, OptionNames(ofVerb ? *line.verbs.at(verb) : line.app));
    if (!suggestion.empty()) return reason + DidYouMean(language, suggestion);
    if (const std::string owner = OwnerOf(line, text); !owner.empty())
        return reason + Pick(language, " (it is an option of ", " (sie geh\u00f6rt zu ") + owner + ")";
    return reason + Pick(language, " (see --help)", " (siehe --help)");
}

// The reason for a value CLI11 could not give an option (it was the last argument, or the next
// one is an option itself): CLI11 names the option first in its message.
std::string MissingValue(Language language, const std::string& message) {
    // Everything before the first colon is taken as the option's name. The callers below use this
    // too: they pass a name with a colon, such as "--usb:", to get the same sentence for a value
    // that was given but is unusable.
    const std::string name = message.substr(0, message.find(':'));
    if (name == "--port") return Pick(language, "--port needs a value (COMn, n or a device path)", "--port braucht einen Wert (COMn, n oder einen Ger\u00e4tepfad)");
    if (name == "--log") return Pick(language, "--log needs a file", "--log braucht eine Datei");
    if (name == "--firmware") return Pick(language, "--firmware needs a folder", "--firmware braucht einen Ordner");
    if (name == "--file") return Pick(language, "--file needs a history file", "--file braucht eine Verlaufsdatei");
    if (name == "--imei") return Pick(language, "--imei needs the modem's IMEI (digits only)", "--imei braucht die IMEI des Modems (nur Ziffern)");
    if (name == "--usb-path")
        return Pick(language, "--usb-path needs the modem's USB path (such as 1-2) or its registry place",
                    "--usb-path braucht den USB-Pfad des Modems (etwa 1-2) oder seinen Ort in der Registry");
    if (name == "--since")
        return Pick(language, "--since needs a date YYYY-MM-DD or an ISO 8601 time", "--since braucht ein Datum JJJJ-MM-TT oder eine ISO-8601-Zeit");
    if (name == "--usb")
        return Pick(language, "--usb needs VID:PID in hexadecimal, such as 4B5E:7A31", "--usb braucht VID:PID hexadezimal, etwa 4B5E:7A31");
    // The limits named here are those of ParseSeconds and have to be changed together with them.
    if (name == "--timeout" || name == "--silence-limit" || name == "--come-back-limit")
        return name + Pick(language, " needs a number of seconds above 0 (at most 86400)", " braucht eine Zahl von Sekunden \u00fcber 0 (h\u00f6chstens 86400)");
    // For a message that starts with no option listed above. It is quoted, so control characters
    // from the command line are written out as Quoted does.
    return Pick(language, "the command line could not be read: ", "die Befehlszeile ist nicht lesbar: ") + Quoted(message);
}

// True when the verb has the option and it was given.
bool Given(const CLI::App& verb, const char* name) {
    // Returns null instead of throwing for an option the verb does not have, so ParseCommandLine
    // can ask for each option without first looking at the verb. Counting the occurrences also
    // tells an option given with an empty value from one that was not given.
    const CLI::Option* option = verb.get_option_no_throw(name);
    return option != nullptr && option->count() > 0;
}

// Joins reading and refusing for the three time options. On failure error holds the finished
// sentence and seconds keeps its value, so the caller just returns false.
bool Seconds(Language language, const std::string& name, const std::string& text, double& seconds, std::string& error) {
    if (ParseSeconds(text, seconds)) return true;
    error = MissingValue(language, name + ":");
    return false;
}

}  // namespace

// Accepts a device path, a number or COM with a number. The result is reset first, so nothing from
// an earlier call remains; after false its contents must not be used, since for "300" the number
// has been stored before the range refuses it.
bool ParsePortArgument(const std::string& text, PortChoice& port) {
    port = PortChoice{};
    // A leading slash decides for a path, which is taken as written without looking whether the
    // device exists.
    if (!text.empty() && text[0] == '/') {
        port.devicePath = text;
        return true;
    }
    // The prefix is dropped in either case: "com12" leaves "12". Bare "COM" is not longer than
    // three characters, so nothing is cut off and the digit test refuses it.
    std::string_view digits = text;
    if (text.size() > 3 && (text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') &&
        (text[2] == 'M' || text[2] == 'm'))
        digits.remove_prefix(3);
    if (!AllDigits(digits)) return false;
    port.number = std::atoi(std::string(digits).c_str());
    // Port numbers run from 1 to 255, so "COM0" and "256" are refused although they consist of
    // digits.
    return port.number >= 1 && port.number <= 255;
}

// Returns true with options filled in, or false with one sentence in error. The order is: split by
// CLI11, leftovers, the forms that stand alone (--version, --man, help), unknown options of the
// verb, values, and last the combinations. On false, options may be partly filled, with the verb
// set when it was recognised, so that the caller can show that verb's usage.
bool ParseCommandLine(const std::vector<std::string>& arguments, CliOptions& options, std::string& error,
                      Language language) {
    auto fail = [&error](const std::string& reason) {
        error = reason;
        return false;
    };
    // Drops anything a caller left in the object, so every field not named on the command line has
    // its default.
    options = CliOptions{};
    if (arguments.empty()) return fail(Pick(language, "no verb given", "kein Verb angegeben"));
    // The verb is known before CLI11 runs, so that an error names it even when CLI11 stops early.
    if (const Verb named = VerbNamed(arguments[0]); named != Verb::kHelp) options.verb = named;

    // Flags go into this separate object during the parse. It is copied to options only after the
    // leftovers have been cleared, so a line refused before that leaves none of its flags in the
    // result.
    CliOptions parsed;
    const std::unique_ptr<CommandLine> line = BuildCommandLine(language, parsed);
    // ArgumentMismatch is a kind of ParseError and has to be caught before it; in the other order
    // the general message would replace the sentence that says what value the option needs.
    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // CLI11 takes them last first
        line->app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& mismatch) {
        return fail(MissingValue(language, mismatch.what()));
    } catch (const CLI::ParseError& other) {
        return fail(Pick(language, "the command line could not be read: ", "die Befehlszeile ist nicht lesbar: ") + Quoted(other.what()));
    }
    const RawValues& raw = line->raw;
    Verb verb = Verb::kNone;
    // CLI11 accepts at most one verb, so at most one entry is marked as parsed and the order of
    // the map does not matter.
    for (const auto& [named, sub] : line->verbs)
        if (sub->parsed()) verb = named;
    const bool help = line->help->parsed();

    // Whatever CLI11 did not take: before a verb, an unknown verb; after it, an unknown option.
    if (!line->app.remaining(false).empty() || (verb == Verb::kNone && !help && !parsed.help && !parsed.man && !line->version)) {
        // With false, remaining() gives the program's own leftovers and not those of the verbs,
        // which are looked at further down.
        const std::vector<std::string> rest = line->app.remaining(false);
        if (!rest.empty() && verb != Verb::kNone) return fail(UnknownOption(language, *line, verb, rest.front()));  // after "--"
        // Without a verb, an argument that does not start with a dash was meant as one. An empty
        // argument is tested first because it has no first character to look at.
        if (!rest.empty() && (rest.front().empty() || rest.front()[0] != '-')) return fail(UnknownVerb(language, rest.front()));
        if (!rest.empty()) return fail(UnknownOption(language, *line, Verb::kNone, rest.front()));
        return fail(Pick(language, "no verb given", "kein Verb angegeben"));
    }
    // Has to stand alone, so even "--version --json" is refused; the JSON form belongs to the verb
    // version, to which this is translated.
    if (line->version) {
        if (arguments.size() > 1) return fail(Pick(language, "--version takes nothing after it", "nach --version darf nichts folgen"));
        options.verb = Verb::kVersion;
        return true;
    }
    if (parsed.man) {
        if (arguments.size() > 1) return fail(Pick(language, "--man takes nothing after it", "nach --man darf nichts folgen"));
        options.man = true;
        return true;
    }
    if (help) {
        // "help update" ends in the same state as "update --help": help set and the verb named.
        // With no verb after it, verb stays kNone, for which HelpText gives the overview with the
        // exit codes.
        options.help = true;
        options.verb = Verb::kNone;
        if (!line->help->remaining(false).empty())
            return fail(UnknownOption(language, *line, Verb::kHelp, line->help->remaining(false).front()));
        if (raw.helpVerbs.size() > 1) return fail(Pick(language, "help takes at most one verb", "help nimmt h\u00f6chstens ein Verb"));
        if (raw.helpVerbs.size() == 1) {
            options.verb = VerbNamed(raw.helpVerbs[0]);
            if (options.verb == Verb::kNone || options.verb == Verb::kHelp) {
                // Cleared before the refusal, so a failed call does not leave kHelp or a guess
                // behind as the verb.
                options.verb = Verb::kNone;
                return fail(UnknownVerb(language, raw.helpVerbs[0]));
            }
        }
        return true;
    }
    // The other ways to come here without a verb have returned by now, so --help or -h was given
    // on its own.
    if (verb == Verb::kNone) {  // --help before any verb
        options.help = true;
        return true;
    }
    options.verb = verb;
    // Checked before any value, so with an unknown option and a bad number on one line the unknown
    // option is reported. A stray word after a verb other than inspect is reported here as well.
    if (const std::vector<std::string> rest = line->verbs.at(verb)->remaining(false); !rest.empty())
        return fail(UnknownOption(language, *line, verb, rest.front()));

    // The values, checked in the tool's own words.
    const Verb kept = options.verb;
    // Copies the flags over everything, including the verb, which the parse does not set in
    // parsed; hence the verb is saved before and put back after.
    options = parsed;
    options.verb = kept;
    options.man = false;
    // Probe searches for a shorter time than the default in CliOptions. The line must stand after
    // the copy, which would undo it, and before --timeout is read, which may replace it.
    if (verb == Verb::kProbe) options.timeoutS = 10.0;
    // Each text is checked, and the first bad one ends the parse. The first good port goes into
    // options.port as well, for users of a single port; ports holds them all in the order given,
    // duplicates included.
    for (const std::string& text : raw.ports) {
        PortChoice port;
        if (!ParsePortArgument(text, port))
            return fail("--port " + Quoted(text) +
                        Pick(language, ": expected COMn, n (1-255) or a device path", ": erwartet COMn, n (1-255) oder einen Ger\u00e4tepfad"));
        if (!options.port) options.port = port;
        options.ports.push_back(port);
    }
    for (const std::string& text : raw.usbIds) {
        UsbId id;
        if (!ParseUsbId(text, id)) return fail(MissingValue(language, "--usb:"));
        options.usbIds.push_back(id);
    }
    // An empty value, as from --log "", is refused here and not treated as though the option were
    // absent, which would silently write to the default place. --firmware and --file are handled
    // the same way.
    if (Given(*line->verbs.at(verb), "--log")) {
        if (raw.logFile.empty()) return fail(MissingValue(language, "--log:"));
        options.logFile = raw.logFile;
    }
    if (Given(*line->verbs.at(verb), "--firmware")) {
        if (raw.firmware.empty()) return fail(MissingValue(language, "--firmware:"));
        options.firmwareDir = raw.firmware;
    }
    // When the option is absent, && stops before Seconds runs and the default stays. error has
    // been set by Seconds, so fail is not needed.
    if (Given(*line->verbs.at(verb), "--timeout") && !Seconds(language, "--timeout", raw.timeout, options.timeoutS, error)) return false;
    if (Given(*line->verbs.at(verb), "--silence-limit") &&
        !Seconds(language, "--silence-limit", raw.silenceLimit, options.silenceLimitS, error))
        return false;
    if (Given(*line->verbs.at(verb), "--come-back-limit") &&
        !Seconds(language, "--come-back-limit", raw.comeBackLimit, options.comeBackLimitS, error))
        return false;
    // Filled only by inspect, the one verb with a FILE argument; for the others the list is empty.
    options.files = raw.files;
    if (Given(*line->verbs.at(verb), "--imei")) {
        // One to 20 digits. The value is kept as text, so leading zeros are preserved, and neither
        // the usual IMEI length nor a check digit is tested.
        if (raw.imei.empty() || raw.imei.size() > 20 || raw.imei.find_first_not_of("0123456789") != std::string::npos)
            return fail(Pick(language, "--imei needs the modem's IMEI (digits only)", "--imei braucht die IMEI des Modems (nur Ziffern)"));
        // The same option has two meanings: for history it filters stored records, for the others
        // it picks the modem to work on. Keeping them in separate fields also keeps the history
        // filter out of the test for --port and --all below.
        if (verb == Verb::kHistory)
            options.imei = raw.imei;
        else
            options.select.imei = raw.imei;
    }
    if (Given(*line->verbs.at(verb), "--usb-path")) {
        // Any other text is accepted, because a place may be a USB path such as 1-2 or a registry
        // place; a line end cannot belong to either.
        if (raw.usbPath.empty() || raw.usbPath.find_first_of("\r\n") != std::string::npos)
            return fail(Pick(language, "--usb-path needs the modem's USB path (such as 1-2) or its registry place",
                             "--usb-path braucht den USB-Pfad des Modems (etwa 1-2) oder seinen Ort in der Registry"));
        options.select.usbPath = raw.usbPath;
    }
    // Selecting by IMEI or place and naming ports are two answers to the same question, so they
    // are refused together instead of giving one of them precedence.
    if (options.select.Given() && (!options.ports.empty() || options.all))
        return fail(Pick(language, "--imei and --usb-path choose the modem: they exclude --port and --all",
                         "--imei und --usb-path w\u00e4hlen das Modem: sie schlie\u00dfen --port und --all aus"));
    if (verb == Verb::kHistory) {
        const CLI::App& sub = *line->verbs.at(verb);
        if (Given(sub, "--since")) {
            if (!UtcSeconds(raw.since, options.sinceSeconds))
                return fail("--since " + Quoted(raw.since) +
                            Pick(language, ": expected a date YYYY-MM-DD or an ISO 8601 time such as 2027-01-02T08:30:00Z",
                                 ": erwartet ein Datum JJJJ-MM-TT oder eine ISO-8601-Zeit wie 2027-01-02T08:30:00Z"));
            // Set only after the time has been read, so true means that sinceSeconds holds the
            // limit given by the user.
            options.hasSince = true;
        }
        if (Given(sub, "--file")) {
            if (raw.historyFile.empty()) return fail(MissingValue(language, "--file:"));
            options.historyFile = raw.historyFile;
        }
        // Both choose the form of the same output, so only one can apply.
        if (options.json && options.csv)
            return fail(Pick(language, "--json and --csv exclude each other", "--json und --csv schlie\u00dfen einander aus"));
    }

    // "inspect --help" has no file and must still succeed, hence the test for help.
    if (verb == Verb::kInspect && options.files.empty() && !options.help)
        return fail(Pick(language, "inspect needs at least one file", "inspect braucht mindestens eine Datei"));
    if (verb == Verb::kProbe && options.ports.size() > 1) return fail(Pick(language, "probe takes one --port", "probe nimmt nur ein --port"));
    // Several --port values without --all are allowed and select those modems; --all asks for
    // every modem found, which a list of ports would contradict.
    if (options.all && !options.ports.empty())
        return fail(Pick(language, "--all and --port exclude each other", "--all und --port schlie\u00dfen einander aus"));
    if (options.verbose && options.quiet) return fail(Pick(language, "-v and -q exclude each other", "-v und -q schlie\u00dfen einander aus"));
    return true;
}

// The full help for one verb, or the overview followed by the exit codes when none is named. For a
// verb missing from kVerbs the at() below would throw.
std::string HelpText(Verb verb, Language language) {
    if (verb == Verb::kNone || verb == Verb::kHelp) return OverviewText(language) + ExitCodesText(language);
    // BuildCommandLine needs somewhere to bind the flags, although nothing is parsed here. It is
    // declared before the line so that it is destroyed after it.
    CliOptions ignored;
    const std::unique_ptr<CommandLine> line = BuildCommandLine(language, ignored);
    return line->verbs.at(verb)->help();
}

// The word typed on the command line, also used in messages and to register the subcommands. kNone
// and unknown values give an empty text, not null, so the result can be compared and appended
// freely.
const char* VerbName(Verb verb) {
    switch (verb) {
    case Verb::kUpdate: return "update";
    case Verb::kStation: return "station";
    case Verb::kProbe: return "probe";
    case Verb::kInspect: return "inspect";
    case Verb::kPorts: return "ports";
    case Verb::kRecover: return "recover";
    case Verb::kHistory: return "history";
    case Verb::kVersion: return "version";
    case Verb::kHelp: return "help";
    default: return "";
    }
}

// The overview alone: App::help() goes through HelpFormatter, which finds the program itself under
// kNone. HelpText is what adds the exit codes.
std::string OverviewText(Language language) {
    CliOptions ignored;
    const std::unique_ptr<CommandLine> line = BuildCommandLine(language, ignored);
    return line->app.help();
}

std::string ExitCodesText(Language language) {
    std::string text = Pick(language, "\nExit codes:\n", "\nExit-Codes:\n");
    for (const ExitCodeText& row : kExitCodeTexts) {
        // A code without a German text falls back to the English meaning, so a new code in
        // kExitCodeTexts appears in both languages at once.
        const auto german = kGermanExitMeanings.find(row.code);
        const char* meaning = language == Language::kGerman && german != kGermanExitMeanings.end() ? german->second : row.meaning;
        // snprintf cuts a longer row, its line end included, so a meaning has to stay below about
        // 190 bytes, with an umlaut counting as two in UTF-8. The text starts at column 7, which
        // the two-line German meaning matches with its seven blanks.
        char line[200];
        std::snprintf(line, sizeof line, "  %-3d  %s\n", row.code, meaning);
        text += line;
    }
    return text;
}

// For a line without a usable verb: one line with the verbs in the order of kVerbs, and where to
// find more.
std::string ShortUsage(Language language) {
    std::string text = Pick(language, "Usage: fennwick-cli VERB [options]   (verbs:", "Aufruf: fennwick-cli VERB [Optionen]   (Verben:");
    for (Verb verb : kVerbs) text += std::string(" ") + VerbName(verb);
    return text + Pick(language, ")\nTry \"fennwick-cli --help\" for more.\n", ")\nMehr mit \"fennwick-cli --help\".\n");
}

// The usage lines of one verb and a hint at its help page; without a verb, the short list instead.
// The hint is put together around the verb's name because the two languages place the words
// differently.
std::string VerbUsage(Verb verb, Language language) {
    if (verb == Verb::kNone || verb == Verb::kHelp) return ShortUsage(language);
    const std::string name = VerbName(verb);
    return UsageIn(language, TextsOf(verb).usage) +
           Pick(language, "Try \"fennwick-cli ", "Mehr mit \"fennwick-cli ") + name + " --help\"" +
           Pick(language, " for more.\n", ".\n");
}

// Translates the engine's own result numbers, which are not the exit codes: 1 is its success and 0
// a port that did not open. A number without a case, 3 for example, is reported as a failed
// transfer, so an unknown result cannot pass for success.
int ExitCodeForEngineResult(int engineResult) {
    switch (engineResult) {
    case 1: return kExitPassed;
    case 0: return kExitPortOpen;
    case 2: return kExitMissingFile;
    case 4: return kExitCommandRefused;
    case 5: return kExitTransferFailed;
    case 6: return kExitPortGone;
    default: return kExitTransferFailed;
    }
}

// Tells two cases apart: the hang-up signal has its own code, and any other number is reported as
// SIGTERM. Ctrl-C has a separate exit code, kExitInterrupted, that this function does not return.
int ExitCodeForSignal(int signal) { return signal == kHangUpSignal ? kExitHangUp : kExitTerminated; }

// Splits the signals as ExitCodeForSignal does, so the words and the exit code agree. The text is
// in English whatever the language, and it is a literal that the caller must not free.
const char* SignalWords(int signal) {
    return signal == kHangUpSignal ? "the terminal was closed (SIGHUP)" : "ended by SIGTERM";
}

}  // namespace fennwick::cli
