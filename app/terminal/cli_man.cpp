// The manual page of fennwick-cli, made from its help texts (cli_options.cpp) so that the two never
// disagree. `fennwick-cli --man` prints it; the native build writes fennwick-cli.1 that way.
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/cli_options.h"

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

}  // namespace

std::string ManPage(const char* programVersion) {
    std::string out;
    out += ".\\\" Made by fennwick-cli --man from its help texts; edit those, not this file.\n";
    out += ".TH FENNWICK-CLI 1 \"\" \"fennwick-cli " + std::string(programVersion) + "\" \"User Commands\"\n";
    out += ".SH NAME\nfennwick-cli \\- update the firmware of a USB data-card modem over its serial port\n";
    out += ".SH SYNOPSIS\n";
    // The overview's own usage lines, then the description and its lists.
    const std::string overview = OverviewText();
    out += ".nf\n";
    for (std::string_view line : Lines(overview)) {
        if (line.rfind("Usage: ", 0) == 0 || (Indent(line) == 7 && line.size() > 7))
            out += Roff(line.substr(7)) + "\n";
        else
            break;
    }
    out += ".fi\n.SH DESCRIPTION\n";
    out += Body(overview, true, ".SH");
    out += ".SH \"VERBS IN DETAIL\"\n";
    for (Verb verb : kVerbs) {
        out += ".SS " + std::string(VerbName(verb)) + "\n";
        out += Body(HelpText(verb), false, ".SS");
    }
    out += Body(ExitCodesText(), true, ".SH");
    return out;
}

}  // namespace fennwick::cli
