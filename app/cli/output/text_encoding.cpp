#include "app/cli/output/text_encoding.h"

#include <cstdint>

namespace fennwick::cli {

size_t Utf8SequenceAt(std::string_view text, size_t at, uint32_t& value) {
    if (at >= text.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    size_t extra = 0;
    if (c < 0x80) {
        value = c;
        return 1;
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
        return 0;
    }
    if (at + extra >= text.size()) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return extra + 1;
}

bool IsValidUtf8(std::string_view text) {
    uint32_t value = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceAt(text, i, value);
        if (length == 0) return false;
        i += length;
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
