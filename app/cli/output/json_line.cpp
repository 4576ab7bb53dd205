/*
 * Builds a JSON object member by member and writes it as one line. Texts pass through
 * Utf8FromEngineText on the way in, names as well as values; on the way out JsonDump serializes
 * the object and then escapes what a terminal would act on. That order matters: the escape pass
 * works on the finished dump and counts on its being valid UTF-8.
 */
#include "app/cli/output/json_line.h"

#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/cli/output/outside_text.h"
#include "app/cli/output/text_encoding.h"

namespace fennwick::cli {

namespace {

// The dump holds raw characters only inside its strings, so an escape in their place stays valid.
std::string EscapeActingCharacters(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size());
    for (size_t i = 0; i < dumped.size();) {
        const auto byte = static_cast<unsigned char>(dumped[i]);
        uint32_t value = byte;
        const size_t length = byte < 0x80 ? 1 : Utf8SequenceAt(dumped, i, value);
        if (value == 0x7F || (length > 1 && ActsOnScreen(value))) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(value));
            out += escape;
        } else {
            out.append(dumped, i, length);
        }
        i += length;
    }
    return out;
}

std::string Key(std::string_view name) { return Utf8FromEngineText(name); }

}  // namespace

std::string JsonDump(const nlohmann::ordered_json& value) {
    // Every text was made valid UTF-8 before it went in; replace is only the last safeguard.
    return EscapeActingCharacters(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string JsonQuote(std::string_view text) { return JsonDump(nlohmann::ordered_json(Utf8FromEngineText(text))); }

JsonLine::JsonLine() : object_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {
    Number("schema", kJsonSchema);
}
// Copies the object itself, so two lines never share members. A moved-from line holds no object
// and must not be copied or added to.
JsonLine::JsonLine(const JsonLine& other) : object_(std::make_unique<nlohmann::ordered_json>(*other.object_)) {}
JsonLine& JsonLine::operator=(const JsonLine& other) {
    if (this != &other) *object_ = *other.object_;
    return *this;
}
JsonLine::JsonLine(JsonLine&&) noexcept = default;
JsonLine& JsonLine::operator=(JsonLine&&) noexcept = default;
JsonLine::~JsonLine() = default;

JsonLine& JsonLine::Text(std::string_view name, std::string_view value) {
    (*object_)[Key(name)] = Utf8FromEngineText(value);
    return *this;
}

JsonLine& JsonLine::Number(std::string_view name, int64_t value) {
    (*object_)[Key(name)] = value;
    return *this;
}

JsonLine& JsonLine::Bool(std::string_view name, bool value) {
    (*object_)[Key(name)] = value;
    return *this;
}

std::string JsonLine::Str() const { return JsonDump(*object_); }

}  // namespace fennwick::cli
