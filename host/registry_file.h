// A read-only registry store loaded from a registry-export (.reg) text file, as regedit writes
// it: the stand-in for HKEY_LOCAL_MACHINE where the system has no registry. Portable; the POSIX
// registry functions are built on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace fennwick {

struct RegistryFileValue {
    enum class Kind { Number, Text, Other };  // dword:, "text", and the hex forms (kept unread)
    Kind kind = Kind::Other;
    uint32_t number = 0;
    std::string text;  // UTF-8
};

struct RegistryFileKey {
    // By value name in lower case; "" is the default value (@).
    std::map<std::string, RegistryFileValue> values;
};

class RegistryFileStore {
public:
    // Parses the whole text of a registry-export file: "REGEDIT4" or "Windows Registry Editor
    // Version 5.00" first; UTF-16LE with BOM, UTF-8 with or without BOM, or ASCII; CR LF or LF.
    // Keys of HKEY_LOCAL_MACHINE are kept, other roots are read and dropped. On failure the store
    // is left empty and `error` says "line N: what is wrong".
    bool Parse(std::string_view bytes, std::string& error);

    // The key at `path` below HKEY_LOCAL_MACHINE, names compared without regard to case; a key
    // that only appears as the parent of another exists with no values. Null when missing.
    // The pointer lives as long as the store.
    const RegistryFileKey* FindKey(std::string_view path) const;

    size_t KeyCount() const { return keys_.size(); }

private:
    std::map<std::string, RegistryFileKey> keys_;  // by lower-case path, no leading backslash
};

// Parses the bytes of the file at `path` (only named in the message): a malformed text gives an
// empty store and a message naming the file and the line; `message` is empty when it parsed.
RegistryFileStore ParseRegistryFile(const std::string& path, std::string_view bytes, std::string& message);
// The message for a registry file that cannot be read.
std::string RegistryFileUnreadable(const std::string& path);

}  // namespace fennwick
