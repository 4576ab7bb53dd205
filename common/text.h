// Small helpers for the fixed-width, NUL-terminated text fields that the tool's records use.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

#include "common/compiler.h"

namespace fennwick {

// Copies text into a field of `size` bytes, cutting it to size-1 characters; the field is always
// NUL-terminated (nothing is written when size is 0). Returns true when nothing was cut.
bool CopyBounded(char* field, size_t size, std::string_view text);

// printf-style formatting into a field of `size` bytes, cut to fit and always NUL-terminated.
// Returns true when nothing was cut. Only formats built by the program may be passed.
bool FormatBounded(char* field, size_t size, const char* format, ...)
    FENNWICK_PRINTF_FORMAT(3, 4);
bool FormatBoundedV(char* field, size_t size, const char* format, va_list args);

// The text of a field that may lack a terminator: at most `size` characters.
std::string_view FieldText(const char* field, size_t size);

}  // namespace fennwick
