// The locks of an update run.
//
// InstanceLock: one update tool at a time, the lock that fennwick.exe and fennwick-cli share, held
// for a whole run (mode-switch pauses included) and released when the object goes or the process ends.
//   Windows: the form's named single-instance mutex (its existence is the lock).
//   POSIX:   flock on <runtime folder>/fennwick-update.lock, which holds the holder's process id.
//            The runtime folder is $XDG_RUNTIME_DIR, else /tmp/fennwick-<uid>, made with mode 0700;
//            either is used only when it is a real folder (not a link) owned by the user and not
//            writable by others. It is the user's own: it does not keep other users out.
//
// ModemLock: one updater per modem, whoever starts it. Machine-wide and keyed by the modem's
// physical place (ModemPlace), so that it holds while the modem leaves the bus at a mode switch and
// comes back under another tty name. Taken before the modem's port is first opened and held to the
// end of the run.
//   POSIX:   a lock file in the serial-port convention that cu, minicom and lockdev honour:
//            <folder>/LCK..<name> holding the holder's process id as text ("%10d\n"), in /run/lock,
//            else /var/lock (the first that is a trusted folder this user can write in). The file is
//            written whole under a temporary name and then linked to its name, so it never exists
//            half written and two takers cannot both make it. A file whose process has ended
//            (kill(pid, 0) fails with ESRCH) is stale and is taken over. The holder also keeps an
//            flock on its file, so that of two takers only one can take over a stale file.
//   Windows: the mutex Global\Fennwick.Modem.<place> (its existence is the lock; the holder's
//            process id is not known to a second taker).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The folders a ModemLock looks for on POSIX, in order.
inline const std::vector<std::string> kModemLockFolders = {"/run/lock", "/var/lock"};

class ModemLock {
public:
    enum class State {
        kHeld,          // this process holds the modem
        kTakenByOther,  // another process holds it: holderPid() and holderUser() say who, where known
        kUnusable,      // no lock could be made (no folder for it, a stale lock that cannot be
                        // removed); problem() says why. Nobody is known to hold the modem.
    };

    // Tries once, without waiting: the lock of `place` in the default folders.
    explicit ModemLock(const std::string& place);
    // The same in the folders given (POSIX; tests). Windows ignores them.
    ModemLock(const std::string& place, const std::vector<std::string>& folders);
    ~ModemLock();  // Release()
    ModemLock(const ModemLock&) = delete;
    ModemLock& operator=(const ModemLock&) = delete;

    // Lets the modem go (POSIX: removes the lock file while it is still this lock's own). A second
    // call does nothing.
    void Release();

    State state() const { return state_; }
    const std::string& place() const { return place_; }
    // The holder's process id when another process holds the modem and it is known; 0 otherwise.
    long holderPid() const { return holderPid_; }
    // The holder's user name (POSIX: the lock file's owner; "uid N" without a name); "" when not known.
    const std::string& holderUser() const { return holderUser_; }
    // kTakenByOther without a process id, or kUnusable: why, naming the path.
    const std::string& problem() const { return problem_; }
    // The lock file, or the mutex name.
    const std::string& where() const { return where_; }

private:
    void Take(const std::vector<std::string>& folders);

    State state_ = State::kUnusable;
    std::string place_;
    long holderPid_ = 0;
    std::string holderUser_;
    std::string problem_;
    std::string where_;
    intptr_t handle_ = -1;  // POSIX: the lock file's descriptor; Windows: the mutex handle
    int folder_ = -1;       // POSIX: the lock folder's descriptor while held
};

// The last part of a modem lock's name for `place`: the device's name below /dev with '/' as '_'
// ("/dev/ttyS0" gives "ttyS0", as other serial tools name their lock files), "fennwick-usb-<path>"
// for "USB <path>", the place itself when it is short and plain (letters, digits, ". _ # -"),
// else "fennwick-" and 16 hex digits of the place's SHA-256.
std::string ModemLockStem(const std::string& place);

// The physical place of the modem reached as COM<number>, the key of its ModemLock:
//  - "USB <path>" when the port's device is a USB tty (POSIX: the USB path udev gives it);
//  - when the port was found through (or named for) the registry search: the LocationInformation
//    the registry records for that port's instance ("Port_#0001.Hub_#0001"; POSIX: followed by
//    " in <registry file>", as each registry file there describes a machine of its own);
//  - else the port's real device path (POSIX: the link resolved, "/dev/ttyS0"; a pseudo-terminal
//    with the time its node was made, "/dev/pts/4 made <s>.<ns>", as its number is reused; Windows:
//    "COMn").
std::string ModemPlace(int number, bool foundThroughRegistry);

// The registry's LocationInformation for the one modem instance whose port is COM<number>; "" when
// none (or several) name that port or none records a place.
std::string RegistryLocationOfPort(int number);
// The place of a modem at that LocationInformation, as ModemPlace gives it.
std::string RegistryPlace(const std::string& location);

}  // namespace fennwick
