#include "tests/support/port_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fennwick::testing {

PortHolder::PortHolder(const std::string& device, bool exclusiveMode) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_NAME, kName);
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && (!exclusiveMode || ioctl(fd, TIOCEXCL) == 0);
        const char byte = held ? 1 : 0;
        [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    holding_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
}

PortHolder::~PortHolder() { Release(); }

std::string PortHolder::Named() const { return std::string(kName) + " (pid " + std::to_string(pid_) + ")"; }

void PortHolder::Release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    holding_ = false;
}

}  // namespace fennwick::testing
