// One JSON object on one line, for --json output: members are added in order, texts are escaped
// and always valid UTF-8 (bytes that are not UTF-8 are taken as GBK, the engine's code page).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fennwick::cli {

// Every object starts with "schema":1, the version of the objects' members: a script may rely on
// the names and meanings of schema 1 and look for another number when they change.
inline constexpr int kJsonSchema = 1;

class JsonLine {
public:
    JsonLine() { Number("schema", kJsonSchema); }
    JsonLine& Text(std::string_view name, std::string_view value);
    JsonLine& Number(std::string_view name, int64_t value);
    JsonLine& Bool(std::string_view name, bool value);
    // The object with its braces, without a line end.
    std::string Str() const { return "{" + body_ + "}"; }

private:
    void Name(std::string_view name);
    std::string body_;
};

// The text as a quoted JSON string.
std::string JsonQuote(std::string_view utf8);

}  // namespace fennwick::cli
