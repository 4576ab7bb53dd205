// Read access to the registry keys below HKEY_LOCAL_MACHINE that port discovery needs.
// On Windows these are the system registry calls. Elsewhere a read-only store stands in for
// HKEY_LOCAL_MACHINE: the registry-export (.reg) file named by RegistryFile(), looked at on every
// open so that a file replaced meanwhile is seen at once, and parsed again only when it changed.
// All functions may be called from several threads at once; one handle is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fennwick {

enum class RegistryRoot { LocalMachine };
enum class RegistryAccess { Read, AllAccess };  // KEY_READ, KEY_ALL_ACCESS

// An open key; null when none. Opened by RegistryOpenKey, released by RegistryCloseKey.
struct RegistryKeyData;
using RegistryHandle = RegistryKeyData*;

// Opens the key `path` (backslash-separated, compared without regard to case) below the root.
// Returns the handle, or null when the key is missing or access is refused.
RegistryHandle RegistryOpenKey(RegistryRoot root, const char* path, RegistryAccess access);
// Reads a 32-bit number value (REG_DWORD). False when missing or of another kind.
bool RegistryReadNumber(RegistryHandle key, const char* name, uint32_t& value);
// Reads a text value (REG_SZ) into buffer. `size` is the buffer's size in bytes on entry and the
// bytes stored (terminating NUL included) on return. A value that does not fit with its NUL, is
// missing or of another kind is unreadable: false, buffer content unspecified. The text is always
// NUL-terminated when true is returned.
bool RegistryReadText(RegistryHandle key, const char* name, char* buffer, uint32_t& size);
// Releases the handle; null is ignored.
void RegistryCloseKey(RegistryHandle key);

// Holds at most one open key: opening closes the key held before; Close and the destructor close
// the key held.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool Open(RegistryRoot root, const char* path, RegistryAccess access);
    bool ReadNumber(const char* name, uint32_t& value);
    bool ReadText(const char* name, char* buffer, uint32_t& size);
    void Close();
    bool IsOpen() const { return key_ != nullptr; }

private:
    RegistryHandle key_ = nullptr;
};

}  // namespace fennwick
