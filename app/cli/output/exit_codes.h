// Exit codes of fennwick-cli, one per failure class, and the one-line explanation of each (shown
// by --help and written to the README).
#pragma once

namespace fennwick::cli {

enum ExitCode : int {
    kExitPassed = 0,           // update passed and the modem reported its version afterwards
    kExitNotDone = 1,          // nothing updated: declined at the prompt, or the host (payload folder, lock) could not be prepared
    kExitUsage = 2,            // bad command line
    kExitNoModem = 3,          // no modem found (or none answered) within --timeout
    kExitPortOpen = 4,         // the modem's port could not be opened
    kExitMissingFile = 5,      // a firmware file is missing or unreadable
    kExitCommandRefused = 6,   // the modem refused a command (mode switch, load, program)
    kExitTransferFailed = 7,   // the transfer of an archive failed
    kExitPortGone = 8,         // the modem's port did not come back (during or after the update)
    kExitVersionRefused = 9,   // the modem's software version may not be updated by this tool
    kExitBadFirmware = 10,     // the firmware set failed its check; nothing was sent (inspect: a file is invalid)
    kExitAlreadyRunning = 11,  // another update (fennwick-cli or fennwick.exe) holds the lock, or another process the modem
    kExitHangUp = 129,         // the terminal was closed (SIGHUP) during the update
    kExitInterrupted = 130,    // Ctrl-C, confirmed
    kExitTerminated = 143,     // SIGTERM during the update
};

struct ExitCodeText {
    int code;
    const char* meaning;
};
inline constexpr ExitCodeText kExitCodeTexts[] = {
    {kExitPassed, "passed (update: the modem came back and reported its version)"},
    {kExitNotDone, "nothing was updated (start declined, payload folder or update lock could not be prepared);\n"
                   "       history: the history file could not be read"},
    {kExitUsage, "usage error"},
    {kExitNoModem, "no modem found, or none answered, within --timeout"},
    {kExitPortOpen, "the modem's port could not be opened"},
    {kExitMissingFile, "a firmware file is missing or unreadable"},
    {kExitCommandRefused, "the modem refused a command"},
    {kExitTransferFailed, "the transfer of an archive failed"},
    {kExitPortGone, "the modem's port did not come back"},
    {kExitVersionRefused, "the modem's software version may not be updated"},
    {kExitBadFirmware, "the firmware set is damaged (checked before any AT command); inspect: a file is not valid"},
    {kExitAlreadyRunning, "another update is running, or another process holds the modem (its lock); nothing was sent"},
    {kExitHangUp, "the terminal was closed during the update (SIGHUP)"},
    {kExitInterrupted, "interrupted with Ctrl-C"},
    {kExitTerminated, "ended by SIGTERM during the update"},
};

// The exit code for a result of the engine's UpdateFirmware other than 1.
int ExitCodeForEngineResult(int engineResult);

// The exit code for a run ended by SIGHUP or SIGTERM (the value InstallTerminationHandler stores).
int ExitCodeForSignal(int signal);

// The words for that signal in the run's messages.
const char* SignalWords(int signal);

}  // namespace fennwick::cli
