// Starts the simulated modem (fennwick-modemsim, a Linux program) for the link tests, natively or
// from a Windows test under Wine, and stops it again. Control goes through files, because under
// Wine the handle of a started Linux process is of no use: the program writes a ready file and a
// pid file, and is stopped with SIGTERM.
//
// The program is $FENNWICK_MODEMSIM, else the path compiled in as FENNWICK_MODEMSIM_DEFAULT.
// All waits are bounded (real time: they wait for another process).
#pragma once

#include <string>
#include <vector>

namespace fennwick::testing {

class SimProcess {
public:
    SimProcess();
    // Stops the program if it still runs and removes the work folder.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The program path, and whether it exists.
    static std::string ProgramPath();
    static bool ProgramExists();

    // Starts the program serving COM<com> in portsDir (both Linux paths) with extra options, and
    // waits up to 15 s for its ready file. Returns "" or what went wrong.
    std::string Start(const std::string& portsDir, int com, const std::vector<std::string>& options);
    // SIGTERM, then waits up to 5 s until the program has removed its pid file.
    void Stop();
    // The JSON-lines transcript so far.
    std::string Transcript() const;
    // The command lines the program received ("rx" entries), in order.
    std::vector<std::string> ReceivedCommands() const;
    // A fresh Linux folder for files of the test.
    const std::string& WorkDir() const { return workDir_; }

private:
    std::string workDir_;
    int pid_ = 0;
};

// Platform part (sim_process_posix.cpp / sim_process_win32.cpp).
namespace sim_process_platform {
// A new empty folder below /tmp, as a Linux path.
std::string MakeWorkDir();
void RemoveWorkDir(const std::string& linuxPath);
// The path under which this process opens a Linux path.
std::string LocalPath(const std::string& linuxPath);
// Starts the Linux program with its arguments; false when that failed at once.
bool Launch(const std::vector<std::string>& argv);
void Terminate(int pid);
void PauseMs(int milliseconds);
// The ports folder (Linux path) whose comN links the link under test resolves: natively a fresh
// folder in workDir, made the process's FENNWICK_PORTS_DIR; under Wine the folder the prefix maps
// COM3..COM12 to ($FENNWICK_PORTS_DIR), or "" when that is not set.
std::string PortsDirForTest(const std::string& workDir);
}  // namespace sim_process_platform

}  // namespace fennwick::testing
