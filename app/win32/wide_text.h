// Conversions between the core's UTF-8 texts and the UTF-16 of the Win32 "W" calls.
#pragma once

#include <string>
#include <string_view>

namespace fennwick {

// UTF-8 to UTF-16. Invalid sequences become U+FFFD; never fails.
std::wstring WideFromUtf8(std::string_view text);
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD; never fails.
std::string Utf8FromWide(std::wstring_view text);

}  // namespace fennwick
