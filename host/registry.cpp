/*
 * Holds at most one registry handle and passes reads on to the platform's registry functions; with
 * no key open, reads return false without calling them.
 */
#include "host/registry.h"

namespace fennwick {

bool RegistryKey::Open(RegistryRoot root, const char* path, RegistryAccess access) {
    // Released first, so a failed open leaves no key held.
    Close();
    key_ = RegistryOpenKey(root, path, access);
    return key_ != nullptr;
}

bool RegistryKey::ReadNumber(const char* name, uint32_t& value) {
    return key_ != nullptr && RegistryReadNumber(key_, name, value);
}

bool RegistryKey::ReadText(const char* name, char* buffer, uint32_t& size) {
    return key_ != nullptr && RegistryReadText(key_, name, buffer, size);
}

void RegistryKey::Close() {
    RegistryCloseKey(key_);
    key_ = nullptr;
}

}  // namespace fennwick
