#include "app/win32/wide_text.h"

#include "common/utf8_path.h"

namespace fennwick {

// The form's names for the conversions every Windows part shares (common/utf8_path.h).
std::wstring WideFromUtf8(std::string_view text) { return Utf8ToWide(text); }

std::string Utf8FromWide(std::wstring_view text) { return WideToUtf8(text); }

}  // namespace fennwick
