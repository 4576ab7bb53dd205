// The registry on Windows: RegOpenKeyExA, RegQueryValueExA and RegCloseKey below HKEY_LOCAL_MACHINE.
#include <windows.h>

#include "host/registry.h"

namespace fennwick {

namespace {

// The handle is the HKEY itself under another pointer type, cast back here; it is never
// dereferenced as a RegistryKeyData.
HKEY ToKey(RegistryHandle key) { return reinterpret_cast<HKEY>(key); }

}  // namespace

RegistryHandle RegistryOpenKey(RegistryRoot, const char* path, RegistryAccess access) {
    if (!path) return nullptr;
    HKEY key = nullptr;
    // Asking for all access can be refused where reading is allowed; the open then fails and
    // yields null.
    const REGSAM rights = access == RegistryAccess::AllAccess ? KEY_ALL_ACCESS : KEY_READ;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, rights, &key) != ERROR_SUCCESS) return nullptr;
    return reinterpret_cast<RegistryHandle>(key);
}

bool RegistryReadNumber(RegistryHandle key, const char* name, uint32_t& value) {
    if (!key) return false;
    DWORD type = 0, number = 0, bytes = sizeof number;
    if (RegQueryValueExA(ToKey(key), name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes) !=
        ERROR_SUCCESS)
        return false;
    // The query accepts any type that fits, so four bytes of binary data would get this far. value
    // is written only after this check.
    if (type != REG_DWORD || bytes != sizeof number) return false;
    value = number;
    return true;
}

bool RegistryReadText(RegistryHandle key, const char* name, char* buffer, uint32_t& size) {
    if (!key || !buffer || size == 0) return false;
    // A copy, so the caller's size stays unchanged on failure.
    DWORD type = 0, bytes = size;
    if (RegQueryValueExA(ToKey(key), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
        ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // Stored texts normally carry their NUL; one that does not must still fit with it.
    if (bytes == 0 || buffer[bytes - 1] != '\0') {
        // "COM3" stored as 4 bytes without its NUL fits a buffer of 5 and returns size 5; with a
        // buffer of 4 it is refused.
        if (bytes >= size) return false;
        buffer[bytes++] = '\0';
    }
    size = bytes;
    return true;
}

void RegistryCloseKey(RegistryHandle key) {
    if (key) RegCloseKey(ToKey(key));
}

}  // namespace fennwick
