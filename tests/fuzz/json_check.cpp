/*
 * Decodes a flat JSON object strictly, so that the fuzz targets can judge JSON text without a
 * lenient parser hiding a mistake. ReadFlatJsonObject walks the text once and hands names and
 * string values to ReadJsonString, which checks raw bytes with WellFormedUtf8 and turns escapes
 * into UTF-8. Each reader reports how many characters it took, and the caller moves on by that
 * amount. Whitespace between tokens, nested values and text after the closing brace are refused,
 * and any failure gives an empty optional with no partial result.
 */
#include "tests/fuzz/json_check.h"

#include <cstdint>

namespace fennwick::fuzz {

bool WellFormedUtf8(std::string_view text) {
    // Table 3-7 of the Unicode standard: the first byte fixes the ranges of the bytes after it.
    struct Form {
        uint8_t first0, first1;  // range of the first byte
        uint8_t second0, second1;
        int length;
    };
    static const Form kForms[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const Form* form = nullptr;
        for (const Form& f : kForms)
            if (b >= f.first0 && b <= f.first1) form = &f;
        // No form matches a stray continuation byte, 0xC0, 0xC1 or anything above 0xF4. The length
        // test also keeps the reads below inside the text when a sequence is cut off at the end.
        if (!form || text.size() - i < size_t(form->length)) return false;
        const uint8_t second = uint8_t(text[i + 1]);
        // The narrowed second byte rules out overlong forms (E0 80), surrogates (ED A0) and values
        // above U+10FFFF (F4 90).
        if (second < form->second0 || second > form->second1) return false;
        for (int k = 2; k < form->length; ++k) {
            const uint8_t next = uint8_t(text[i + size_t(k)]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += size_t(form->length);
    }
    return true;
}

namespace {

// Picks the shortest form for the code: 0x20AC becomes E2 82 AC. It checks nothing itself;
// ReadJsonString has already refused lone surrogates, and a joined pair reaches at most 0x10FFFF.
void AppendUtf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Takes exactly four hex digits in either case. On false, value may hold a partial result and must
// not be used.
bool Hex4(std::string_view text, size_t at, uint32_t& value) {
    if (text.size() < at + 4) return false;
    value = 0;
    for (size_t k = at; k < at + 4; ++k) {
        const char c = text[k];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else return false;
        value = value * 16 + digit;
    }
    return true;
}

// A number by the grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
size_t NumberLength(std::string_view text) {
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    // A leading zero ends the integer part, so "01" has length 1; the object reader then finds '1'
    // where it needs a comma or brace and refuses it.
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return 0;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        // A point or exponent without digits makes the whole number invalid: "1." gives 0, not 1.
        if (digits() == 0) return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return 0;
    }
    return i;
}

}  // namespace

// Expects the opening quote at text[0]. On success used counts both quotes, so "ab" in quotes
// gives 4; on failure it is left as it was.
std::optional<std::string> ReadJsonString(std::string_view text, size_t& used) {
    if (text.empty() || text[0] != '"') return std::nullopt;
    std::string out;
    size_t i = 1;
    size_t rawStart = 1;  // raw bytes are checked as UTF-8 a run at a time
    // Appends the raw bytes since rawStart. It has to run before an escape is decoded, to keep the
    // output in order, and each run must be whole UTF-8 by itself, so an escape cannot split a
    // character.
    auto flushRaw = [&](size_t end) {
        const std::string_view raw = text.substr(rawStart, end - rawStart);
        if (!WellFormedUtf8(raw)) return false;
        out.append(raw);
        return true;
    };
    while (i < text.size()) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '"') {
            if (!flushRaw(i)) return std::nullopt;
            used = i + 1;
            return out;
        }
        // Control characters must be escaped. The unsigned type of c matters: as a signed char,
        // bytes from 0x80 up would be negative and be refused here.
        if (c < 0x20) return std::nullopt;
        if (c != '\\') {
            ++i;
            continue;
        }
        if (!flushRaw(i)) return std::nullopt;
        if (i + 1 >= text.size()) return std::nullopt;
        const char e = text[i + 1];
        i += 2;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            uint32_t code;
            if (!Hex4(text, i, code)) return std::nullopt;
            i += 4;
            // A low surrogate is valid only as the second half of a pair, which the next branch
            // consumes.
            if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
            if (code >= 0xD800 && code <= 0xDBFF) {
                uint32_t low;
                if (text.substr(i, 2) != "\\u" || !Hex4(text, i + 2, low) || low < 0xDC00 || low > 0xDFFF)
                    return std::nullopt;
                i += 6;
                // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(code, out);
            break;
        }
        default: return std::nullopt;
        }
        rawStart = i;
    }
    return std::nullopt;  // no closing quote
}

std::optional<std::vector<JsonMember>> ReadFlatJsonObject(std::string_view text) {
    std::vector<JsonMember> members;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    size_t i = 1;
    // Accepts "{}" but not "{}}", where the first closing brace is not the last character.
    if (text[i] == '}') return i + 1 == text.size() ? std::optional(members) : std::nullopt;
    while (true) {
        size_t used = 0;
        auto name = ReadJsonString(text.substr(i), used);
        if (!name) return std::nullopt;
        i += used;
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        ++i;
        JsonMember member{*name, JsonMember::Kind::kNull, {}};
        const std::string_view rest = text.substr(i);
        if (!rest.empty() && rest[0] == '"') {
            auto value = ReadJsonString(rest, used);
            if (!value) return std::nullopt;
            member.kind = JsonMember::Kind::kString;
            member.value = *value;
        } else if (rest.substr(0, 4) == "true") {
            // Only the prefix is compared; "truex" fails below, where a comma or brace must
            // follow.
            member.kind = JsonMember::Kind::kTrue;
            used = 4;
        } else if (rest.substr(0, 5) == "false") {
            member.kind = JsonMember::Kind::kFalse;
            used = 5;
        } else if (rest.substr(0, 4) == "null") {
            member.kind = JsonMember::Kind::kNull;
            used = 4;
        } else {
            used = NumberLength(rest);
            if (used == 0) return std::nullopt;
            member.kind = JsonMember::Kind::kNumber;
            member.value = std::string(rest.substr(0, used));
        }
        i += used;
        // Members keep the order of the text, and a repeated name is kept as a further member.
        members.push_back(std::move(member));
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '}') return i + 1 == text.size() ? std::optional(members) : std::nullopt;
        if (text[i] != ',') return std::nullopt;
        // After a comma the loop demands another name, so a trailing comma as in {"a":1,} is
        // refused.
        ++i;
    }
}

}  // namespace fennwick::fuzz
