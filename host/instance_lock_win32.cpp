/*
 * Uses the existence of a named mutex as the lock: the constructor that creates it holds the lock
 * until the destructor closes the handle.
 */
#include <windows.h>

#include "host/instance_lock.h"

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

}  // namespace fennwick
