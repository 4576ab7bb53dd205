// A strict reader of the JSON the terminal front end writes, for the fuzz targets: one object of
// strings, numbers, true, false and null (RFC 8259 grammar, nothing nested), and the well-formed
// UTF-8 byte sequences of the Unicode standard. Written apart from the product's own code, so that
// a target can hold the product's output against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fennwick::fuzz {

// True when every byte sequence is one of the well-formed ones of the Unicode standard's table
// (no overlong form, no surrogate, nothing beyond U+10FFFF, nothing cut off).
bool WellFormedUtf8(std::string_view text);

struct JsonMember {
    std::string name;   // decoded (UTF-8)
    enum class Kind { kString, kNumber, kTrue, kFalse, kNull } kind;
    std::string value;  // decoded string, or the number's text as written
};

// The string literal at the start of `text` decoded to UTF-8; `used` gets its length. None when it
// is not a string literal (raw control characters, bad escapes, lone surrogates, bytes that are not
// well-formed UTF-8).
std::optional<std::string> ReadJsonString(std::string_view text, size_t& used);
// The whole text as one flat object; none when it is not exactly that (no white space is allowed
// around it, since the writer puts none).
std::optional<std::vector<JsonMember>> ReadFlatJsonObject(std::string_view text);

}  // namespace fennwick::fuzz
