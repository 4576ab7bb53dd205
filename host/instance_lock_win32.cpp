#include <windows.h>
#include <sddl.h>

#include "host/instance_lock.h"
#include "host/instance_lock_calls_win32.h"

namespace fennwick {

InstanceLock::InstanceLock() {
    where_ = "mutex Fennwick.FirmwareUpdate.SingleInstance";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName);
    if (mutex == nullptr) {
        problem_ = "cannot make the " + where_ + " (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Closed at once, since an open handle would keep the name alive after the holder exits.
        CloseHandle(mutex);
        state_ = State::kTakenByOther;  // the holder's id is not recorded with the mutex
        return;
    }
    handle_ = reinterpret_cast<intptr_t>(mutex);
    state_ = State::kHeld;
}

InstanceLock::~InstanceLock() {
    if (state_ == State::kHeld) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void ModemLock::Take(const std::vector<std::string>&) {
    // The stem is plain ASCII (letters, digits, ". _ # -"), so widening is a copy. Global\ puts
    // the mutex where every session sees it: a run in another session (fast user switching, a
    // remote desktop) holds the same modem.
    const std::string name = "Global\\Fennwick.Modem." + ModemLockStem(place_);
    where_ = "mutex " + name;
    const std::wstring wide(name.begin(), name.end());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kModemLockSecurity, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        problem_ = "cannot describe the security of the " + where_ + " (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE mutex = ModemLockSystem().createMutexEx(&attributes, wide.c_str(), 0, kModemLockRights);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (mutex == nullptr) {
        // The mutex is there and its security does not let this user wait on it: another user's
        // (or an older copy's) lock.
        if (error == ERROR_ACCESS_DENIED) {
            state_ = State::kTakenByOther;
            problem_ = "the " + where_ + " belongs to another user";
            return;
        }
        problem_ = "cannot make the " + where_ + " (error " + std::to_string(error) + ")";
        return;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        state_ = State::kTakenByOther;  // the holder's id is not recorded with the mutex
        return;
    }
    handle_ = reinterpret_cast<intptr_t>(mutex);
    state_ = State::kHeld;
}

void ModemLock::Release() {
    if (state_ != State::kHeld || handle_ == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    state_ = State::kUnusable;
    problem_ = "released";
}

std::string RegistryPlace(const std::string& location) { return location; }

std::string ModemPlace(int number, bool) {
    // The registry is the only search here; a port without a recorded place is known by its name.
    if (const std::string location = RegistryLocationOfPort(number); !location.empty()) return RegistryPlace(location);
    return "COM" + std::to_string(number);
}

}  // namespace fennwick
