// Test fixture: puts a given set of keys and values below HKEY_LOCAL_MACHINE for the life of the
// object, where the tool's registry functions read them. On POSIX a .reg file named through
// FENNWICK_REGISTRY; on Windows real keys, created by the test and deleted again afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fennwick::test {

struct RegEntry {
    std::string key;   // below HKEY_LOCAL_MACHINE, e.g. "SYSTEM\\CurrentControlSet\\Services\\x\\Enum"
    std::string name;  // value name
    bool isNumber = false;
    uint32_t number = 0;
    std::string text;
};

// A REG_DWORD value.
RegEntry Number(std::string key, std::string name, uint32_t value);
// A REG_SZ value.
RegEntry Text(std::string key, std::string name, std::string value);

class RegistryFixture {
public:
    explicit RegistryFixture(const std::vector<RegEntry>& entries);
    ~RegistryFixture();
    RegistryFixture(const RegistryFixture&) = delete;
    RegistryFixture& operator=(const RegistryFixture&) = delete;

private:
    std::vector<std::string> created_;  // Windows: top-most keys created, deleted afterwards
    std::string folder_;                // POSIX: temporary folder holding the .reg file
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace fennwick::test
