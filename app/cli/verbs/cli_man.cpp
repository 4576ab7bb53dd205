// The manual page of fennwick-cli, made from its help texts (cli_options.cpp) so that the two never
// disagree. `fennwick-cli --man` prints it; the native build writes fennwick-cli.1 that way.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli_options.h"

namespace fennwick::cli {

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

size_t Indent(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// Text for a roff line: backslashes escaped, a hyphen that starts a word (an option) as \-, and
// a control character at the start of the line made harmless.
std::string Roff(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '-' || text[i - 1] == '[' ||
                                text[i - 1] == '(' || text[i - 1] == '|' || text[i - 1] == ',')) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// The body of one help text: "Usage:" lines become a no-fill block, a heading line ("Verbs:")
// a section, items ("  term  explanation") tagged paragraphs, blank lines paragraph breaks.
// `headingMacro` is .SH for the overview, .SS inside a verb's section.
std::string Body(std::string_view text, bool skipUsage, const char* headingMacro) {
    std::string out;
    bool inUsage = false;
    bool paragraphDue = false;
    for (std::string_view line : Lines(text)) {
        const size_t indent = Indent(line);
        const bool usageLine = line.rfind("Usage: ", 0) == 0 || (inUsage && indent == 7 && line.size() > 7);
        if (usageLine) {
            if (!skipUsage) {
                if (!inUsage) out += ".PP\n.nf\n";
                out += Roff(line.substr(7)) + "\n";  // after "Usage: " or its indent
            }
            inUsage = true;
            continue;
        }
        if (inUsage) {
            if (!skipUsage) out += ".fi\n";
            inUsage = false;
        }
        if (line.empty()) {
            paragraphDue = true;
            continue;
        }
        if (indent == 0 && line.back() == ':') {
            std::string title(line.substr(0, line.size() - 1));
            for (char& c : title)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            out += std::string(headingMacro) + " \"" + title + "\"\n";
            paragraphDue = false;
            continue;
        }
        const size_t gap = indent == 2 ? line.find("  ", indent) : std::string_view::npos;
        if (gap != std::string_view::npos) {
            const std::string_view term = line.substr(indent, gap - indent);
            const std::string_view rest = line.substr(gap + Indent(line.substr(gap)));
            out += ".TP\n\\fB" + Roff(term) + "\\fR\n" + Roff(rest) + "\n";
            paragraphDue = false;
            continue;
        }
        if (paragraphDue) out += ".PP\n";
        paragraphDue = false;
        out += Roff(line.substr(indent == 2 ? 0 : indent)) + "\n";
    }
    if (inUsage && !skipUsage) out += ".fi\n";
    return out;
}

// The sections of the page that no help text holds: lists of "term" and its explanation.
struct ManItem {
    const char* term;
    const char* text;
};

std::string Items(const char* section, std::initializer_list<ManItem> items) {
    std::string out = ".SH " + std::string(section) + "\n";
    for (const ManItem& item : items) out += ".TP\n\\fB" + Roff(item.term) + "\\fR\n" + Roff(item.text) + "\n";
    return out;
}

// The "Usage:" lines of a help text (the form after "Usage: "); the lines that go on a form keep
// an indent below it.
std::string UsageLines(std::string_view text) {
    std::string out;
    bool inUsage = false;
    for (std::string_view line : Lines(text)) {
        const bool usageLine = line.rfind("Usage: ", 0) == 0 || (inUsage && Indent(line) >= 7 && line.size() > Indent(line));
        if (!usageLine) break;
        inUsage = true;
        if (Indent(line) > 7)
            out += "    " + Roff(line.substr(Indent(line))) + "\n";
        else
            out += Roff(line.substr(7)) + "\n";
    }
    return out;
}

}  // namespace

std::string ManPage(const char* programVersion) {
    std::string out;
    out += ".\\\" Made by fennwick-cli --man from its help texts; edit those, not this file.\n";
    out += ".TH FENNWICK-CLI 1 \"\" \"fennwick-cli " + std::string(programVersion) + "\" \"User Commands\"\n";
    out += ".SH NAME\nfennwick-cli \\- update the firmware of a USB data-card modem over its serial port\n";
    // The overview's usage lines, then every verb's.
    out += ".SH SYNOPSIS\n.nf\n" + UsageLines(OverviewText());
    for (Verb verb : kVerbs) out += UsageLines(HelpText(verb));
    out += ".fi\n.SH DESCRIPTION\n";
    out += Body(OverviewText(), true, ".SH");
    out += ".SH \"VERBS IN DETAIL\"\n";
    for (Verb verb : kVerbs) {
        out += ".SS " + std::string(VerbName(verb)) + "\n";
        out += Body(HelpText(verb), false, ".SS");
    }
    out += ".SH \"EXIT STATUS\"\nfennwick-cli ends with one of these exit codes:\n";
    std::string codes = ExitCodesText();
    codes.erase(0, codes.find('\n', 1) + 1);  // without its heading line
    out += Body(codes, true, ".SH");
    out += Items("ENVIRONMENT",
                 {{"LC_ALL, LC_MESSAGES, LANG",
                   "the first one set decides the language: German when it begins with \"de\", else English"},
                  {"XDG_STATE_HOME", "the log files go to $XDG_STATE_HOME/fennwick (default ~/.local/state/fennwick)"},
                  {"XDG_RUNTIME_DIR",
                   "holds the update lock and the default folder ($XDG_RUNTIME_DIR/fennwick, else "
                   "$HOME/.cache/fennwick, else /tmp/fennwick-UID) of the three places below"},
                  {"FENNWICK_PORTS_DIR", "folder of links comN to tty devices: what COMn means (default: the default folder's ports)"},
                  {"FENNWICK_REGISTRY",
                   "a registry export (.reg) file that stands in for the Windows registry (default: the default "
                   "folder's registry.reg, which a running fennwick-modemsim writes); when set, it is searched alone"},
                  {"FENNWICK_PAYLOAD_ROOT",
                   "root below which the payload folder Program Files/Windows Service/Icera is made (default: the "
                   "default folder's payload)"}});
    out += Items("FILES",
                 {{"$XDG_STATE_HOME/fennwick/fennwick-cli-update-DATE-TIME.log",
                   "the engine's trace of a run (update and recover), unless --log names another file"},
                  {"$XDG_STATE_HOME/fennwick/history.jsonl",
                   "the history: one JSON object per line (\"schema\":1) for every modem an update, station or "
                   "recover ran for; appended under a lock and flushed to the disk, never rotated (fennwick-cli history)"},
                  {"$FENNWICK_PAYLOAD_ROOT/Program Files/Windows Service/Icera",
                   "the payload folder: the carried set is written there during an update and removed at its end"},
                  {"$XDG_RUNTIME_DIR/fennwick-update.lock",
                   "the update lock (else in /tmp/fennwick-UID): only one update runs at a time"},
                  {"/run/lock/LCK..NAME", "the modem's machine-wide lock while a verb talks to it (else /var/lock)"},
                  {"/usr/lib/udev/rules.d/70-fennwick.rules", "the modem's udev rule (installed with the programs)"}});
    out += ".SH EXAMPLES\n";
    const ManItem examples[] = {
        {"fennwick-cli probe", "check that the modem answers, and show its port, version and IMEI"},
        {"fennwick-cli update", "find the modem, ask once, and update it with the carried firmware set"},
        {"fennwick-cli update -y --port /dev/ttyACM0 --log update.log",
         "update the modem on that port without asking, with the trace in update.log"},
        {"fennwick-cli update --all -y", "update every modem found at the start"},
        {"fennwick-cli update --firmware ./set --json", "send the seven files of ./set; one JSON object per line"},
        {"fennwick-cli recover", "bring a modem that an interrupted update left in download mode back"},
        {"fennwick-cli inspect --sha256 set/*.wrapped", "check the firmware archives and print their SHA-256"},
        {"fennwick-cli history --failed --since 2027-01-01", "the updates that failed since New Year, newest first"},
        {"fennwick-cli history --csv --file station7.jsonl > station7.csv", "another station's history for a spreadsheet"},
        {"fennwick-cli version --json", "the program's version, carried set and build as one JSON object"},
    };
    for (const ManItem& example : examples)
        out += ".TP\n.B " + Roff(example.term) + "\n" + Roff(example.text) + "\n";
    out += ".SH \"SEE ALSO\"\n.BR fennwick-modemsim (1)\n";
    return out;
}

}  // namespace fennwick::cli
