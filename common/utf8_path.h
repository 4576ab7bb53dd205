// Paths and environment values as UTF-8 text on every platform. The POSIX build takes the bytes as
// they are; the Windows build converts them to UTF-16 and uses the wide calls, so that a path
// holds any character (a user folder "C:\Users\Jürgen", "€", CJK) whatever the ANSI code page.
// Never build a std::filesystem::path from a narrow string on Windows (MinGW reads it in the ANSI
// code page) and never hand path::string() to a call that opens a file: use these.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fennwick {

// fopen of a UTF-8 path (Windows: _wfopen).
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);
// The path that UTF-8 text names, and back.
std::filesystem::path PathFromUtf8(std::string_view path);
std::string Utf8FromPath(const std::filesystem::path& path);
// An environment variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> EnvironmentUtf8(const char* name);

#ifdef _WIN32
// UTF-8 and UTF-16 text; a byte sequence that is not UTF-8 becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
#endif

}  // namespace fennwick
