// System messages taken wide, so that no text depends on the ANSI code page.
#include <windows.h>

#include <string>

#include "common/system_message.h"

namespace fennwick {

std::string SystemMessageText(unsigned long code, size_t maxBytes, unsigned languageId) {
    const DWORD saved = GetLastError();
    const DWORD language = languageId ? static_cast<DWORD>(languageId) : MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    // A roomy buffer, so that a long message is cut afterwards rather than lost.
    wchar_t wide[1024] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(code), language, wide, sizeof wide / sizeof wide[0], nullptr);
    std::string message;
    if (length > 0) {
        while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r' || wide[length - 1] == L' '))
            --length;
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            message.assign(static_cast<size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), message.data(), bytes, nullptr, nullptr);
        }
    }
    if (message.empty()) message = "system error " + std::to_string(code);
    message.resize(Utf8CutLength(message, maxBytes));
    SetLastError(saved);
    return message;
}

}  // namespace fennwick
