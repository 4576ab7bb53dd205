// Another process that holds a serial device the way an update holds its port: open, with an
// exclusive advisory lock (flock) and, when asked, the terminal's exclusive mode (TIOCEXCL). Its
// name in /proc is "ptyholder", so that a message naming the holder can be checked. POSIX only.
#pragma once

#include <sys/types.h>

#include <string>

namespace fennwick::testing {

class PortHolder {
public:
    static constexpr const char* kName = "ptyholder";

    // Starts the holder and waits until it holds `device` (or failed to).
    explicit PortHolder(const std::string& device, bool exclusiveMode = false);
    ~PortHolder();  // Release()
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // True when the holder has the device open and locked.
    bool Holding() const { return holding_; }
    pid_t Pid() const { return pid_; }
    // "ptyholder (pid N)", as the port's users are named.
    std::string Named() const;
    // Ends the holder (SIGKILL) and waits for it; a second call does nothing.
    void Release();

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace fennwick::testing
