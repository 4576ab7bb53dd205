// One update tool at a time: the lock that fennwick.exe and fennwick-cli share, held for a whole
// run (mode-switch pauses included) and released when the object goes or the process ends.
//   Windows: the form's named single-instance mutex (its existence is the lock).
//   POSIX:   flock on <runtime folder>/fennwick-update.lock, which holds the holder's process id.
//            The runtime folder is $XDG_RUNTIME_DIR, else /tmp/fennwick-<uid>, made with mode 0700;
//            either is used only when it is a real folder (not a link) owned by the user and not
//            writable by others.
#pragma once

#include <cstdint>
#include <string>

namespace fennwick {

// The name of the single-instance mutex, the same for every copy of either program.
inline constexpr const wchar_t* kSingleInstanceMutexName = L"Fennwick.FirmwareUpdate.SingleInstance";

class InstanceLock {
public:
    enum class State {
        kHeld,          // this process holds the lock
        kTakenByOther,  // another process holds it; holderPid() when known
        kUnusable,      // the lock could not be made; problem() says why (names the path)
    };

    // Tries once, without waiting.
    InstanceLock();
    // Releases the lock (POSIX: the file stays, its content is left as it is).
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    // The holder's process id when another process holds the lock and it is known; 0 otherwise.
    long holderPid() const { return holderPid_; }
    // For kUnusable: what went wrong, naming the path.
    const std::string& problem() const { return problem_; }
    // Where the lock lives (the lock file, or the mutex name).
    const std::string& where() const { return where_; }

private:
    State state_ = State::kUnusable;
    long holderPid_ = 0;
    std::string problem_;
    std::string where_;
    intptr_t handle_ = -1;  // file descriptor or mutex handle
};

}  // namespace fennwick
