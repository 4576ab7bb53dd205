#include "app/terminal/json_line.h"

#include <cstdint>
#include <cstdio>

#include "app/terminal/outside_text.h"
#include "app/terminal/text_encoding.h"

namespace fennwick::cli {

std::string JsonQuote(std::string_view text) {
    const std::string utf8 = Utf8FromEngineText(text);
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        uint32_t value = 0;
        const size_t length = Utf8SequenceAt(utf8, i, value);  // never 0: utf8 is valid UTF-8
        if (length > 1) {
            // C1 controls and the characters that reorder or break lines on screen are escaped
            // as on the terminal, so a JSON line shown raw cannot act on it either.
            if (ActsOnScreen(value)) {
                char escape[16];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(value));
                out += escape;
            } else {
                out.append(utf8, i, length);
            }
            i += length;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(utf8[i++]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[16];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

void JsonLine::Name(std::string_view name) {
    // The constructor has already added the schema member, so later ones get a comma:
    // {"schema":1,"ok":true}.
    if (!body_.empty()) body_ += ',';
    body_ += JsonQuote(name);
    body_ += ':';
}

JsonLine& JsonLine::Text(std::string_view name, std::string_view value) {
    Name(name);
    body_ += JsonQuote(value);
    return *this;
}

JsonLine& JsonLine::Number(std::string_view name, int64_t value) {
    Name(name);
    body_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Bool(std::string_view name, bool value) {
    Name(name);
    body_ += value ? "true" : "false";
    return *this;
}

}  // namespace fennwick::cli
