// Holds locks for a test in a process of its own, as another updater would: the modem lock of a
// place (given, or ModemPlace of a COM number as this process's environment finds it), optionally
// the user's update lock too, optionally as another user. Prints one line, then holds until its
// standard input ends (the test closes it, or ends), and exits.
//   modem_lock_holder [--uid N] [--instance] [--folder DIR]... (--place TEXT | --port N [--registry])
// The line: "held <pid> <lock file>", "taken <holder pid> <holder user>", "unusable <problem>",
// or "usage ..." (exit 2). The place is worked out before the user is changed, so that the
// registry and ports folder of the test's user are read.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/instance_lock.h"

int main(int argc, char** argv) {
    using fennwick::InstanceLock;
    using fennwick::ModemLock;
    long uid = -1;
    bool instance = false, registry = false;
    int port = 0;
    std::string place;
    std::vector<std::string> folders;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
        if (option == "--instance") {
            instance = true;
        } else if (option == "--registry") {
            registry = true;
        } else if (option == "--uid" && value) {
            uid = std::atol(value);
            ++k;
        } else if (option == "--place" && value) {
            place = value;
            ++k;
        } else if (option == "--port" && value) {
            port = std::atoi(value);
            ++k;
        } else if (option == "--folder" && value) {
            folders.push_back(value);
            ++k;
        } else {
            std::printf("usage: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (place.empty() && port > 0) place = fennwick::ModemPlace(port, registry);
    if (place.empty()) {
        std::printf("usage: no --place or --port\n");
        return 2;
    }
    if (uid >= 0) {
        const gid_t gid = static_cast<gid_t>(uid);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(uid)) != 0) {
            std::printf("unusable cannot become uid %ld: %s\n", uid, std::strerror(errno));
            std::fflush(stdout);
            return 3;
        }
    }
    std::unique_ptr<InstanceLock> user;
    if (instance) {
        user = std::make_unique<InstanceLock>();
        if (user->state() != InstanceLock::State::kHeld) {
            std::printf("unusable the update lock is not held: %s\n", user->problem().c_str());
            std::fflush(stdout);
            return 3;
        }
    }
    const ModemLock lock(place, folders.empty() ? fennwick::kModemLockFolders : folders);
    switch (lock.state()) {
    case ModemLock::State::kHeld: std::printf("held %ld %s\n", static_cast<long>(getpid()), lock.where().c_str()); break;
    case ModemLock::State::kTakenByOther:
        std::printf("taken %ld %s\n", lock.holderPid(), lock.holderUser().c_str());
        break;
    case ModemLock::State::kUnusable: std::printf("unusable %s\n", lock.problem().c_str()); break;
    }
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
