/*
 * Turns text of uncertain encoding into UTF-8 for output. Utf8FromEngineText tries three steps in
 * order: keep the text if IsValidUtf8 accepts it, convert it as GBK through the platform's
 * ConvertGbkToUtf8, or replace what is not ASCII. GBK bytes that also happen to form valid UTF-8
 * are therefore left unconverted.
 */
#include "app/terminal/text_encoding.h"

#include <cstdint>

namespace fennwick::cli {

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off at the end fails here, before text[i + k] could read past it: E4 BD
        // alone has extra 2, and 0 + 2 >= 2.
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
        // C0 AF, for example, decodes to 0x2F, below kMinimum[1].
        if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string Utf8FromEngineText(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string converted;
    if (ConvertGbkToUtf8(text, converted) && IsValidUtf8(converted)) return converted;
    // Last resort: keep ASCII, mark every other byte.
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x80)
            out += c;
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

}  // namespace fennwick::cli
