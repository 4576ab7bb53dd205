// Texts for the terminal: the engine's trace may hold GBK (code page 936) bytes; the terminal and
// JSON want UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fennwick::cli {

// The length of the valid UTF-8 sequence at `at` (1..4) with its code point in `value`; 0 when
// the bytes there are not valid UTF-8 (or `at` is past the end).
size_t Utf8SequenceAt(std::string_view text, size_t at, uint32_t& value);
bool IsValidUtf8(std::string_view text);
// The text unchanged when it is valid UTF-8; else converted from GBK. Bytes that are neither come
// out as U+FFFD, so the result is always valid UTF-8.
std::string Utf8FromEngineText(std::string_view text);
// Platform part: GBK to UTF-8, false when the conversion is not available or failed.
bool ConvertGbkToUtf8(std::string_view gbk, std::string& utf8);

}  // namespace fennwick::cli
