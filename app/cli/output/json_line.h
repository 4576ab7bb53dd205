// One JSON object on one line, for --json output: members are added in order, texts are escaped
// and always valid UTF-8 (bytes that are not UTF-8 are taken as GBK, the engine's code page).
// The objects are nlohmann/json's; only the escaping of what would act on a screen is added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace fennwick::cli {

// Every object starts with "schema":1, the version of the objects' members: a script may rely on
// the names and meanings of schema 1 and look for another number when they change.
inline constexpr int kJsonSchema = 1;

class JsonLine {
public:
    JsonLine();
    JsonLine(const JsonLine& other);
    JsonLine& operator=(const JsonLine& other);
    JsonLine(JsonLine&&) noexcept;
    JsonLine& operator=(JsonLine&&) noexcept;
    ~JsonLine();

    // A name given again keeps its place and takes the new value.
    JsonLine& Text(std::string_view name, std::string_view value);
    JsonLine& Number(std::string_view name, int64_t value);
    JsonLine& Bool(std::string_view name, bool value);
    // The object with its braces, without a line end.
    std::string Str() const;

private:
    std::unique_ptr<nlohmann::ordered_json> object_;
};

// The text as a quoted JSON string.
std::string JsonQuote(std::string_view utf8);

// nlohmann/json's compact form of a value, with DEL, the C1 controls and the characters that
// reorder or break lines on screen written as \uXXXX as well, so that a line shown raw cannot act
// on a terminal. The text is taken as the engine's (see Utf8FromEngineText) where it is not UTF-8.
std::string JsonDump(const nlohmann::ordered_json& value);

}  // namespace fennwick::cli
