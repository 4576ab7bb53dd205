// The system's messages as UTF-8: cut at a character's boundary, and on Windows taken wide, so
// that a message in a language with letters outside ASCII arrives as UTF-8 whatever the ANSI
// code page.
#include <gtest/gtest.h>

#include <string>

#include "common/system_message.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fennwick {
namespace {

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST(Utf8Cut, NeverSplitsACharacter) {
    const std::string text = "Ger\xC3\xA4t \xE2\x82\xAC";  // "Gerät €": ä at 3-4, € at 7-9
    const struct {
        size_t maxBytes, length;
    } cases[] = {{0, 10}, {20, 10}, {10, 10}, {9, 7}, {8, 7}, {7, 7}, {6, 6}, {5, 5}, {4, 3}, {3, 3}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        EXPECT_EQ(Utf8CutLength(text, c.maxBytes), c.length);
    }
}

TEST(SystemMessage, HasNoLineEndAndFitsItsBound) {
#ifdef _WIN32
    const unsigned long code = ERROR_FILE_NOT_FOUND;
#else
    const unsigned long code = 2;  // ENOENT
#endif
    const std::string text = SystemMessageText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(SystemMessageText(code, 5), text.substr(0, 5));
}

#ifdef _WIN32
TEST(SystemMessage, AnUnknownCodeIsNamedByItsNumber) {
    EXPECT_EQ(SystemMessageText(0x2000FFFFul), "system error 536936447");
}

TEST(SystemMessage, KeepsTheLastError) {
    SetLastError(ERROR_GEN_FAILURE);
    SystemMessageText(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
}

// German messages hold umlauts: taken through the ANSI code page they would arrive in that code
// page's bytes (0xFC for "ü" in 1252), not as UTF-8.
TEST(SystemMessage, AGermanMessageArrivesAsUtf8) {
    const unsigned german = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    wchar_t probe[512];
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_INVALID_HANDLE, german,
                        probe, 512, nullptr))
        GTEST_SKIP() << "this system has no German messages";
    const std::string text = SystemMessageText(ERROR_INVALID_HANDLE, 0, german);
    EXPECT_TRUE(IsValidUtf8(text)) << text;
    EXPECT_NE(text.find("\xC3\xBC"), std::string::npos) << text;  // "ü" ("Ungültiges Handle.")
    // Cut in the middle of the umlaut's two bytes: the cut stays valid UTF-8.
    const size_t umlaut = text.find("\xC3\xBC");
    const std::string cut = SystemMessageText(ERROR_INVALID_HANDLE, umlaut + 1, german);
    EXPECT_EQ(cut, text.substr(0, umlaut));
}
#endif

}  // namespace
}  // namespace fennwick
