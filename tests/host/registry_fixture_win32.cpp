/*
 * Writes the entries as real keys and values below HKEY_LOCAL_MACHINE, which needs the right to
 * create keys there. The constructor notes in created_ which keys it had to add, and the
 * destructor deletes those with all they contain.
 */
#include <windows.h>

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

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

}  // namespace

RegistryFixture::RegistryFixture(const std::vector<RegEntry>& entries) {
    for (const RegEntry& entry : entries) {
        // Remember the top-most key that this fixture brings into being, to delete it afterwards.
        for (size_t pos = entry.key.find('\\'); ; pos = entry.key.find('\\', pos + 1)) {
            // For A\B\C the prefixes are A, A\B and A\B\C. At the last one pos is npos, and substr
            // then returns the whole key.
            std::string prefix = entry.key.substr(0, pos);
            if (!KeyExists(prefix)) {
                // Deleting the first missing prefix removes everything below it, so deeper ones
                // need no entry.
                created_.push_back(prefix);
                break;
            }
            if (pos == std::string::npos) break;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, entry.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create HKLM\\" + entry.key);
        LONG result;
        if (entry.isNumber) {
            DWORD value = entry.number;
            result = RegSetValueExA(key, entry.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                    sizeof value);
        } else {
            // The size of REG_SZ data counts the terminating NUL, hence the + 1.
            result = RegSetValueExA(key, entry.name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(entry.text.c_str()), DWORD(entry.text.size() + 1));
        }
        RegCloseKey(key);
        // Checked only after the key is closed, so that throwing does not leak the handle.
        if (result != ERROR_SUCCESS) throw std::runtime_error("cannot set a value of HKLM\\" + entry.key);
    }
}

RegistryFixture::~RegistryFixture() {
    // Newest first, so nested keys go before their parents: entries for A\B and then A\D, with A
    // missing at first, record A and A\D.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) RegDeleteTreeA(HKEY_LOCAL_MACHINE, it->c_str());
}

}  // namespace fennwick::test
