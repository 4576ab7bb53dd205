#include "app/cli/output/outside_text.h"

#include <cstdint>
#include <cstdio>

#include "app/cli/output/text_encoding.h"

namespace fennwick::cli {

// Characters beyond C0 that a terminal or a text view acts on instead of showing them.
bool ActsOnScreen(uint32_t value) {
    return (value >= 0x80 && value <= 0x9F) ||      // C1 controls (CSI, OSC, ST among them)
           value == 0x2028 || value == 0x2029 ||    // line and paragraph separators
           (value >= 0x202A && value <= 0x202E) ||  // bidirectional embeddings and overrides
           (value >= 0x2066 && value <= 0x2069);    // bidirectional isolates
}

namespace {

void AppendHex(std::string& out, const char* format, unsigned value) {
    char escape[16];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

}  // namespace

std::string EscapeControls(std::string_view text, LineBreaks lineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t value = 0;
        const size_t length = Utf8SequenceAt(text, i, value);
        if (length == 0) {  // not UTF-8: the byte itself
            AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (value < 0x20 || value == 0x7F) {
            switch (value) {
            case '\n': out += lineBreaks == LineBreaks::kKeep ? "\n" : "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: AppendHex(out, "\\x%02x", value); break;
            }
        } else if (ActsOnScreen(value)) {
            AppendHex(out, "\\u%04x", value);
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string EscapeEngineText(std::string_view line) { return EscapeControls(Utf8FromEngineText(line)); }

std::string EscapeEngineTrace(std::string_view trace) {
    std::string out, line;
    for (char c : trace) {
        if (c == '\n') {
            out += EscapeEngineText(line);
            out += '\n';
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    out += EscapeEngineText(line);
    return out;
}

}  // namespace fennwick::cli
