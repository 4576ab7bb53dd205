// GBK (code page 936) to UTF-8 through the system's code page tables.
#include <windows.h>

#include <string>

#include "app/cli/output/text_encoding.h"

namespace fennwick::cli {

bool ConvertGbkToUtf8(std::string_view gbk, std::string& utf8) {
    if (gbk.empty()) {
        utf8.clear();
        return true;
    }
    const int length = static_cast<int>(gbk.size());
    const int wide = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), length, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring buffer(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), length, buffer.data(), wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    utf8.assign(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, utf8.data(), bytes, nullptr, nullptr);
    return true;
}

}  // namespace fennwick::cli
