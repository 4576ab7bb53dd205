// The system's own words for an error code, as UTF-8.
//   Windows: FormatMessageW from the system's message table (the user's language unless another
//            is asked for), converted from UTF-16 to UTF-8; the code is a GetLastError value.
//   POSIX:   strerror of an errno value (the C library's texts are ASCII in the C locale).
// The trailing line end and blanks are removed. A code the system has no text for reads
// "system error N". With maxBytes > 0 the text is cut to at most maxBytes bytes, never inside a
// character, so that a cut text is still valid UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace fennwick {

std::string SystemMessageText(unsigned long code, size_t maxBytes = 0, unsigned languageId = 0);

// The longest prefix of the UTF-8 text `text` of at most maxBytes bytes that ends at a character's
// boundary (the whole text when it fits or maxBytes is 0). Pure.
size_t Utf8CutLength(const std::string& text, size_t maxBytes);

}  // namespace fennwick
