// The system calls behind SimulatedModem and SimPortClient, one file per platform.
#pragma once

#include <string>
#include <vector>

namespace fennwick::simfixture {

// Makes a new empty folder for one simulated modem. `local` is its path for this process,
// `unixPath` the same folder as the Linux program sees it.
bool MakeUniqueFolder(std::string& local, std::string& unixPath, std::string& error);
// A Unix path as this process names it (identity natively, Z:\... under Wine).
std::string LocalFromUnix(const std::string& unixPath);
// The ports folder the program must use, as a Unix path; empty unixFolder-relative default natively.
bool ChoosePortsFolder(const std::string& unixFolder, std::string& unixPorts, std::string& error);
// True when the registry has to be mirrored into a Wine prefix (Windows build).
bool NeedsWineRegistry();

// Starts the program with its arguments in the working folder `localFolder` (a path of this
// process), so that nothing it might write there lands anywhere else; returns its process id when
// this platform knows it (natively), 0 when it started but its id must be read from the pid file,
// -1 on failure. A non-empty unixOutputFile receives its standard output and error (natively only;
// the Windows build leaves them where Wine puts them).
long StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& localFolder, const std::string& unixOutputFile, std::string& error);
// Sends SIGTERM (or SIGKILL) to the Unix process.
void SignalProgram(long pid, bool forceKill);
// True when the process is known to have ended (and has been reaped, natively).
bool ProgramEnded(long pid);

// The PortName of the instance when the service's Enum key says Count >= 1, else empty; read from
// HKLM (Windows build) or from the registry file (natively).
std::string ReadRegisteredPortName(const std::string& registryFile, const std::string& service,
                                   const std::string& instance);

std::string DevicePathFor(const std::string& localPortsDir, int com);
void SetEnvironment(const std::string& name, const std::string* value);  // nullptr unsets

}  // namespace fennwick::simfixture
