// Windows paths are UTF-16: UTF-8 text is converted and the wide calls are used.
#include <windows.h>

#include <vector>

#include "common/utf8_path.h"

namespace fennwick {

std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) return {};
    std::wstring out(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), wide);
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
    return _wfopen(Utf8ToWide(path).c_str(), Utf8ToWide(mode).c_str());
}

std::filesystem::path PathFromUtf8(std::string_view path) { return std::filesystem::path(Utf8ToWide(path)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return WideToUtf8(path.native()); }

std::optional<std::string> EnvironmentUtf8(const char* name) {
    const std::wstring wideName = Utf8ToWide(name);
    SetLastError(NO_ERROR);
    const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> value(needed);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    if (length == 0 || length >= needed) return std::string();
    return WideToUtf8(std::wstring_view(value.data(), length));
}

}  // namespace fennwick
