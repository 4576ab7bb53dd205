// The --json writer and the text conversion under it: bytes from outside (a modem's answers, the
// engine's GBK trace, file and device names) as JsonQuote and JsonLine write them.
//  - every quoted text is one JSON string literal of well-formed UTF-8 with no control character
//    left raw (the product also escapes DEL), and it reads back as Utf8FromEngineText of the bytes;
//  - text that is UTF-8 already reads back unchanged; IsValidUtf8 agrees with the Unicode table;
//  - text that is not UTF-8 but is GBK comes out as its conversion, which converts back to the
//    same bytes;
//  - a JsonLine reads back as one flat object: "schema":1 first, then every member in the order
//    its name was first given, with the value given last (a name given again keeps its place).
// The input: its first byte separates the rest into the members' names and values.
#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/output/json_line.h"
#include "app/cli/output/text_encoding.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/json_check.h"

namespace {

using namespace fennwick;
using fennwick::fuzz::JsonMember;

// The bytes as GBK, converted by the C library straight from GBK to UTF-8 and back; false when
// either way fails.
bool GbkRoundTrip(std::string_view gbk, std::string_view utf8) {
    auto convert = [](const char* to, const char* from, std::string_view text, std::string& out) {
        iconv_t converter = iconv_open(to, from);
        if (converter == reinterpret_cast<iconv_t>(-1)) fuzz::Broken("iconv cannot convert between GBK and UTF-8");
        std::string input(text);
        std::vector<char> output(input.size() * 4 + 16);
        char* in = input.data();
        size_t inLeft = input.size();
        char* o = output.data();
        size_t outLeft = output.size();
        const size_t result = iconv(converter, &in, &inLeft, &o, &outLeft);
        iconv_close(converter);
        out.assign(output.data(), output.size() - outLeft);
        return result != size_t(-1) && inLeft == 0;
    };
    std::string back;
    return convert("GBK", "UTF-8", utf8, back) && back == gbk;
}

// What JsonQuote promises of one text; returns the decoded string.
std::string CheckQuoted(std::string_view text) {
    const std::string quoted = cli::JsonQuote(text);
    FUZZ_EXPECT(fuzz::WellFormedUtf8(quoted));
    for (unsigned char c : quoted) FUZZ_EXPECT(c >= 0x20 && c != 0x7F);
    size_t used = 0;
    const auto decoded = fuzz::ReadJsonString(quoted, used);
    FUZZ_EXPECT(decoded.has_value());
    FUZZ_EXPECT(used == quoted.size());

    const std::string converted = cli::Utf8FromEngineText(text);
    FUZZ_EXPECT(*decoded == converted);
    FUZZ_EXPECT(fuzz::WellFormedUtf8(converted));
    const bool utf8 = fuzz::WellFormedUtf8(text);
    FUZZ_EXPECT(cli::IsValidUtf8(text) == utf8);
    if (utf8) {
        FUZZ_EXPECT(converted == text);
    } else {
        std::string gbk;
        if (cli::ConvertGbkToUtf8(text, gbk)) {
            FUZZ_EXPECT(converted == gbk);
            FUZZ_EXPECT(GbkRoundTrip(text, converted));
        } else {
            // Neither: ASCII kept, every other byte one U+FFFD.
            size_t i = 0;
            for (unsigned char c : text) {
                if (c < 0x80) {
                    FUZZ_EXPECT(i < converted.size() && converted[i] == char(c));
                    i += 1;
                } else {
                    FUZZ_EXPECT(converted.compare(i, 3, "\xEF\xBF\xBD") == 0);
                    i += 3;
                }
            }
            FUZZ_EXPECT(i == converted.size());
        }
    }
    return *decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), data ? size : 0);
    CheckQuoted(input);
    if (input.empty()) return 0;

    std::vector<std::string_view> parts;
    const char separator = input[0];
    std::string_view rest = input.substr(1);
    while (parts.size() < 32) {
        const size_t at = rest.find(separator);
        parts.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 1);
    }
    // Names and texts in turn; a part of one byte makes a number or a flag instead of a text.
    cli::JsonLine line;
    std::vector<JsonMember> expected{{"schema", JsonMember::Kind::kNumber, std::to_string(cli::kJsonSchema)}};
    // The member of that (decoded) name takes the value where it stands, else it is added last.
    auto expect = [&expected](JsonMember member) {
        for (JsonMember& known : expected)
            if (known.name == member.name) {
                known = std::move(member);
                return;
            }
        expected.push_back(std::move(member));
    };
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string name = CheckQuoted(parts[i]);
        const std::string_view value = parts[i + 1];
        if (value.size() == 1 && (value[0] & 1)) {
            const uint8_t byte = uint8_t(value[0]);
            const int64_t number = byte == 0xFF ? INT64_MIN : int64_t(byte) * -0x0001020304050607LL;
            line.Number(parts[i], number);
            expect({name, JsonMember::Kind::kNumber, std::to_string(number)});
        } else if (value.size() == 1) {
            const bool flag = value[0] & 2;
            line.Bool(parts[i], flag);
            expect({name, flag ? JsonMember::Kind::kTrue : JsonMember::Kind::kFalse, ""});
        } else {
            line.Text(parts[i], value);
            expect({name, JsonMember::Kind::kString, CheckQuoted(value)});
        }
    }
    const std::string object = line.Str();
    FUZZ_EXPECT(object.find('\n') == std::string::npos);
    const auto members = fuzz::ReadFlatJsonObject(object);
    FUZZ_EXPECT(members.has_value());
    FUZZ_EXPECT(members->size() == expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        FUZZ_EXPECT((*members)[i].name == expected[i].name);
        FUZZ_EXPECT((*members)[i].kind == expected[i].kind);
        FUZZ_EXPECT((*members)[i].value == expected[i].value);
    }
    return 0;
}
