/*
 * Writes the entries to a .reg file in a fresh temporary folder and points FENNWICK_REGISTRY at
 * it. The destructor puts the variable back as it was and deletes the folder. Fixtures that
 * overlap must end in reverse order of creation, since each restores the value it found.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "tests/host/registry_fixture.h"

namespace fennwick::test {

RegEntry Number(std::string key, std::string name, uint32_t value) {
    return RegEntry{std::move(key), std::move(name), true, value, {}};
}

RegEntry Text(std::string key, std::string name, std::string value) {
    return RegEntry{std::move(key), std::move(name), false, 0, std::move(value)};
}

namespace {

// Puts a backslash before each backslash and quote, so a\b is written as "a\\b". Line breaks are
// not escaped, so names and texts must not contain them.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

RegistryFixture::RegistryFixture(const std::vector<RegEntry>& entries) {
    char pattern[] = "/tmp/fennwick-reg-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::map<std::string, std::vector<const RegEntry*>> byKey;  // one section per key, as regedit writes
    // The pointers refer to elements of entries, which outlives this map.
    for (const RegEntry& entry : entries) byKey[entry.key].push_back(&entry);
    std::ofstream file(folder_ + "/registry.reg", std::ios::binary);
    file << "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const auto& [key, values] : byKey) {
        file << "[HKEY_LOCAL_MACHINE\\" << key << "]\r\n";
        for (const RegEntry* entry : values) {
            char dword[16];
            // Eight hex digits with leading zeros: 2 becomes dword:00000002, which is 14
            // characters and a terminator in the 16 bytes.
            std::snprintf(dword, sizeof dword, "dword:%08x", entry->number);
            file << Quoted(entry->name) << "=" << (entry->isNumber ? std::string(dword) : Quoted(entry->text))
                 << "\r\n";
        }
        file << "\r\n";
    }
    // Closing flushes the text, so the file is complete before the variable names it.
    file.close();
    if (const char* old = getenv("FENNWICK_REGISTRY")) {
        hadPrevious_ = true;
        previous_ = old;
    }
    setenv("FENNWICK_REGISTRY", (folder_ + "/registry.reg").c_str(), 1);
}

RegistryFixture::~RegistryFixture() {
    if (hadPrevious_)
        setenv("FENNWICK_REGISTRY", previous_.c_str(), 1);
    else
        unsetenv("FENNWICK_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace fennwick::test
