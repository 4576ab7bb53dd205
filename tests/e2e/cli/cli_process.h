// Runs fennwick-cli (or any program) as a child process for the end-to-end tests: arguments,
// extra environment variables, text on its standard input, and a bounded wait. Standard output and
// standard error are collected whole.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fennwick::testing {

struct ProgramResult {
    int exitCode = -1;      // -1 when it had to be killed at the time limit
    bool timedOut = false;
    std::string out;        // standard output ("\r" removed)
    std::string err;        // standard error ("\r" removed)
    int interruptsSent = 0; // SIGINTs delivered (RunProgramWithInterrupt only)
    std::vector<std::string> left;  // what the program left in its working folder (names, sorted)
};

// The working folder of one child program: a new empty folder below the system's temporary folder,
// made before the start and removed with all it holds at destruction, so that what a program writes
// to its current folder (the engine's block-rejection logs, log<channel>.txt) never lands in the
// folder the tests were started from (the source tree, for a test binary run by hand).
class WorkingFolder {
public:
    WorkingFolder();
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    // Empty when the folder could not be made (the start then fails the test).
    const std::string& Path() const { return path_; }
    // The names of what is in the folder now, sorted.
    std::vector<std::string> Entries() const;
    // Entries(), after failing the test (non-fatally) for each entry that is not a block-rejection
    // log, the one file a run writes to its current folder by design.
    std::vector<std::string> CheckedEntries(const std::string& program) const;

private:
    std::string path_;
};

// True for "log<digits>.txt", the name of a channel's block-rejection log.
bool IsRejectionLogName(const std::string& name);

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts program with arguments, the parent's environment plus `environment`, and `input` on its
// standard input (then closed). Waits at most timeoutMs real milliseconds.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const Environment& environment, const std::string& input, int timeoutMs);

// POSIX only: as RunProgram, with standard output on a pseudo-terminal (raw mode), so that the
// program sees a terminal there. `out` holds the bytes as written (CR removed, as always).
ProgramResult RunProgramOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                                   const Environment& environment, const std::string& input, int timeoutMs);

// Sets (or, with nullopt, removes) an environment variable of this process.
void SetProcessVariable(const std::string& name, const std::optional<std::string>& value);

// POSIX only (false elsewhere): as RunProgram, but each time standard output holds `trigger` past
// the text that led to the last SIGINT, the child gets one more SIGINT. True when at least one
// SIGINT reached the child (the trigger was seen while it still ran); result.interruptsSent counts them.
// A trigger "A||B" sends the first SIGINT after A and each later one after B.
bool RunProgramWithInterrupt(const std::string& program, const std::vector<std::string>& arguments,
                             const Environment& environment, const std::string& input,
                             const std::string& trigger, int timeoutMs, ProgramResult& result);

// The text without its CR characters (Windows programs end their lines with CR LF).
inline std::string StripCr(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

}  // namespace fennwick::testing
