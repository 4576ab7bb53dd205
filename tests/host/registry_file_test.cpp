// The registry-export (.reg) reader that stands in for HKEY_LOCAL_MACHINE where there is no registry.
#include <gtest/gtest.h>

#include <string>

#include "host/registry_file.h"

namespace fennwick {
namespace {

// Encodes ASCII text as little-endian UTF-16 with its byte-order mark by putting a zero byte after
// each character. This holds for ASCII only, so a test that needs other characters appends their
// bytes by hand.
std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Written without the root, because FindKey takes paths below HKEY_LOCAL_MACHINE.
const char* const kEnumKey = "SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum";

// Holds four values: a number, a text with doubled backslashes, a text with escaped quotes, and
// the key's default value, whose @ is read as the empty name.
const char* const kSample =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum]\n"
    "\"Count\"=dword:00000002\n"
    "\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&1a2b3c&0&0000\"\n"
    "\"1\"=\"say \\\"hi\\\"\"\n"
    "@=\"default\"\n";

// The same content in every accepted encoding and line ending reads the same.
TEST(RegistryFile, EncodingsAndLineEndings) {
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) out += (c == '\n') ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const std::string v5 = std::string("Windows Registry Editor Version 5.00\n\n") + kSample;
    const std::string v4 = std::string("REGEDIT4\n\n") + kSample;
    // The line endings are converted before Utf16 runs, so that each added carriage return gets
    // its zero byte too.
    const std::string inputs[] = {v5, crlf(v5), v4, "\xEF\xBB\xBF" + v5, Utf16(crlf(v5)), Utf16(v4)};
    for (const std::string& input : inputs) {
        RegistryFileStore store;
        std::string error;
        ASSERT_TRUE(store.Parse(input, error)) << error;
        const RegistryFileKey* key = store.FindKey(kEnumKey);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->values.size(), 4u);
        // The map holds names in lower case, so "Count" in the file is found as "count".
        EXPECT_EQ(key->values.at("count").kind, RegistryFileValue::Kind::Number);
        EXPECT_EQ(key->values.at("count").number, 2u);
        EXPECT_EQ(key->values.at("0").text, "USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000");
        EXPECT_EQ(key->values.at("1").text, "say \"hi\"");
        EXPECT_EQ(key->values.at("").text, "default");
    }
}

TEST(RegistryFile, Utf16NonAsciiBecomesUtf8) {
    // "Gerät" with a-umlaut U+00E4 and a character outside the BMP (U+1F600 as a surrogate pair).
    std::string input = Utf16("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"n\"=\"Ger");
    // In little-endian order U+00E4 is E4 00, and U+1F600 is the pair D83D DE00, stored as 3D D8
    // 00 DE. The explicit lengths keep the zero bytes, at which a plain literal would be cut off.
    input += std::string("\xE4\x00", 2) + "t" + std::string(1, '\0') + std::string("\x3D\xD8\x00\xDE", 4);
    // The closing quote, carriage return and line feed, two bytes each.
    input += std::string("\"\0\r\0\n\0", 6);
    RegistryFileStore store;
    std::string error;
    ASSERT_TRUE(store.Parse(input, error)) << error;
    // The surrogate pair has to be joined into one code point first, giving the four bytes F0 9F
    // 98 80 and not two separate three-byte sequences.
    EXPECT_EQ(store.FindKey("K")->values.at("n").text, "Ger\xC3\xA4t\xF0\x9F\x98\x80");
}

TEST(RegistryFile, KeysAndNamesIgnoreCaseAndParentsExist) {
    RegistryFileStore store;
    std::string error;
    ASSERT_TRUE(store.Parse(std::string("REGEDIT4\n") + kSample, error)) << error;
    EXPECT_NE(store.FindKey("system\\currentcontrolset\\services\\BRYXUSBMDM6K\\enum"), nullptr);
    // The sample has no section for this key. It exists only as a parent of the Enum key, and
    // therefore has no values.
    const RegistryFileKey* parent = store.FindKey("SYSTEM\\CurrentControlSet\\Services");
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->values.empty());
    EXPECT_EQ(store.FindKey("SYSTEM\\CurrentControlSet\\Serv"), nullptr);  // not a whole key name
    // "0" is a value of the Enum key, and a value must not be found as a subkey.
    EXPECT_EQ(store.FindKey("SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum\\0"), nullptr);
}

TEST(RegistryFile, CommentsHexOtherRootsAndDeletions) {
    const std::string input =
        "Windows Registry Editor Version 5.00\n"
        "; a comment\n"
        "[HKEY_CURRENT_USER\\Software\\X]\n"
        "\"kept\"=\"no\"\n"
        "[HKEY_LOCAL_MACHINE\\A]\n"
        "\"blob\"=hex:01,02,\\\n"
        "  03,04\n"
        "\"multi\"=hex(7):41,00,00,00\n"
        "\"gone\"=\"x\"\n"
        "\"gone\"=-\n"
        "\"Text\"=\"t\"\n"
        "[-HKEY_LOCAL_MACHINE\\B]\n";
    RegistryFileStore store;
    std::string error;
    ASSERT_TRUE(store.Parse(input, error)) << error;
    const RegistryFileKey* key = store.FindKey("A");
    ASSERT_NE(key, nullptr);
    // blob, multi and text remain; gone was set and then removed by its "=-" line.
    EXPECT_EQ(key->values.size(), 3u);
    // The data of blob runs over two lines, joined by the trailing backslash. Both hex forms are
    // accepted but kept only as Other.
    EXPECT_EQ(key->values.at("blob").kind, RegistryFileValue::Kind::Other);
    EXPECT_EQ(key->values.at("multi").kind, RegistryFileValue::Kind::Other);
    EXPECT_EQ(key->values.count("gone"), 0u);
    EXPECT_EQ(key->values.at("text").text, "t");
    EXPECT_EQ(store.FindKey("Software\\X"), nullptr);  // HKEY_CURRENT_USER is not kept
    // Deleting a key that was never there is no error and does not create it.
    EXPECT_EQ(store.FindKey("B"), nullptr);
}

// Each row breaks one rule of the format. Parse must return false, name the line where reading
// failed, and leave the store without keys.
TEST(RegistryFile, MalformedFilesNameTheLineAndReadAsEmpty) {
    using namespace std::string_literals;  // ""s keeps embedded NUL bytes
    struct Row {
        std::string text;
        const char* expected;  // start of the error
    };
    const std::string key = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n";
    const Row rows[] = {
        {"", "line 1: empty file"},
        {"Hello\n[HKEY_LOCAL_MACHINE\\A]\n", "line 1: not a registry export"},
        {"REGEDIT4\n\"v\"=\"x\"\n", "line 2: value before the first key"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", "line 2: key line without its closing ']'"},
        {"REGEDIT4\n[SOMEWHERE\\A]\n", "line 2: key outside the known roots"},
        {key + "\"v\"=\"x\n", "line 3: quoted text without its closing quote"},
        {key + "\"v\"=\"a\\qb\"\n", "line 3: unknown escape"},
        {key + "\"v\"=dword:123456789\n", "line 3: dword value needs"},
        {key + "\"v\"=dword:xyz\n", "line 3: dword value needs"},
        {key + "\"v\"=number\n", "line 3: value data of an unknown form"},
        {key + "\"v\" \"x\"\n", "line 3: value name not followed by '='"},
        {key + "\"v\"=\"x\" trailing\n", "line 3: text after the closing quote"},
        {key + "stray line\n", "line 3: neither a key"},
        {key + "\"b\"=hex:01,zz\n", "line 3: hex value with a character"},
        {key + "\"b\"=hex:01,\\", "line 3: hex value continued past the end"},
        {key + "\"v\"=\"x\0y\"\n"s, "line 3: NUL byte"},
        {"R\0E\0G\0E\0"s, "line 1: not a registry export"},  // UTF-16 without its byte-order mark
        {"\xFF\xFE\x52", "line 1: UTF-16 text with an odd number"},
    };
    for (const Row& row : rows) {
        RegistryFileStore store;
        std::string error;
        EXPECT_FALSE(store.Parse(row.text, error)) << row.text;
        // Only the start of the message is compared, so the rows can leave out its remainder.
        EXPECT_EQ(error.rfind(row.expected, 0), 0u) << "got: " << error;
        // Many rows define key A correctly before the bad line, so this shows that a failed parse
        // keeps nothing of what it had already read.
        EXPECT_EQ(store.KeyCount(), 0u);
        EXPECT_EQ(store.FindKey("A"), nullptr);
    }
}

}  // namespace
}  // namespace fennwick
