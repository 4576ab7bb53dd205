/*
 * Fills and reads fixed-size character fields within their given size; copying and formatting
 * report by their result whether the whole text fitted.
 */
#include "common/text.h"

#include <cstdio>
#include <cstring>

namespace fennwick {

bool CopyBounded(char* field, size_t size, std::string_view text) {
    if (size == 0) return text.empty();
    // One byte is kept for the terminator: "COM12" into a field of 4 gives "COM" and false.
    size_t count = text.size() < size - 1 ? text.size() : size - 1;
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (count != 0) std::memcpy(field, text.data(), count);
    field[count] = '\0';
    return count == text.size();
}

bool FormatBoundedV(char* field, size_t size, const char* format, va_list args) {
    if (size == 0) return false;
    int needed = std::vsnprintf(field, size, format, args);
    if (needed < 0) {
        field[0] = '\0';
        return false;
    }
    // vsnprintf returns the full length without the terminator, so needed == size already means a
    // cut.
    return static_cast<size_t>(needed) < size;
}

bool FormatBounded(char* field, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool whole = FormatBoundedV(field, size, format, args);
    va_end(args);
    return whole;
}

std::string_view FieldText(const char* field, size_t size) {
    const void* end = std::memchr(field, '\0', size);
    return std::string_view(field, end ? static_cast<const char*>(end) - field : size);
}

}  // namespace fennwick
