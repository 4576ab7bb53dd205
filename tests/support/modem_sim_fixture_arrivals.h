// Test fixture around a simulator run of modems that are plugged in and unplugged
// (fennwick-modemsim --arrivals), POSIX only. It starts the program in a fresh temporary folder
// (shared ports folder and registry export, events file, a folder per modem) with the script read
// from its standard input, so that a test plugs and unplugs modems when it wants to, or with a
// script file, and stops it at the end. All waits are real time and bounded; none uses the tool's
// clock. Not thread-safe: use one object from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/modem_sim_fixture.h"

namespace fennwick {

struct SimulatedArrivalsOptions {
    std::vector<std::string> arguments;  // options for every modem (before the script's own)
    std::optional<std::string> script;   // a script file's text; none: the script comes by Send
    uint32_t maxLifetimeS = 600;         // it ends by itself then, if a test leaves it behind
    int startTimeoutMs = 15000;
};

class SimulatedArrivals {
public:
    SimulatedArrivals();
    ~SimulatedArrivals();  // Stop(), then the temporary folder is removed
    SimulatedArrivals(const SimulatedArrivals&) = delete;
    SimulatedArrivals& operator=(const SimulatedArrivals&) = delete;

    // Starts the program and waits until it has started (its "start" event). False with
    // LastError() (and the program's output) when it did not, e.g. for a refused option or script.
    bool Start(const SimulatedArrivalsOptions& options = {});
    // Sends one script line (standard input); it takes effect when the program reads it.
    bool Send(const std::string& line);
    // Plugs in the modem `name` now with those options, and waits for its "arrive" event (false:
    // refused, failed or not within the limit).
    bool Arrive(const std::string& name, const std::vector<std::string>& options = {}, int timeoutMs = 15000);
    // Unplugs it now and waits for its "leave" event.
    bool Leave(const std::string& name, int timeoutMs = 15000);
    // Ends the program (SIGTERM) and waits at most 10 s (then kills it). True when it ended by
    // itself with exit code 0. Calling it again, or without Start, does nothing.
    bool Stop();
    // Waits until the program has ended by itself (an "end" step, a refused script); its exit code
    // then, or -1 when it did not end within the limit.
    int WaitForExit(int timeoutMs);
    bool Running() const { return pid_ > 0; }
    const std::string& LastError() const { return error_; }
    // What the program wrote to its standard output and error.
    std::string Output() const;

    std::string Folder() const { return folder_; }
    std::string PortsDir() const { return folder_ + "/ports"; }
    std::string RegistryFile() const { return folder_ + "/registry.reg"; }
    // The modem's transcript of its n-th arrival (from 1).
    std::string TranscriptFile(const std::string& name, int arrival = 1) const;
    std::vector<SimTranscriptEntry> Transcript(const std::string& name, int arrival = 1) const;
    // Waits until that transcript holds `count` events of the name `event`.
    bool WaitForModemEvent(const std::string& name, const std::string& event, int timeoutMs, size_t count = 1,
                           int arrival = 1) const;
    // Points FENNWICK_PORTS_DIR and FENNWICK_REGISTRY at the shared folder; Stop() puts them back.
    void ExportEnvironment();

    // The program's events (start, arrive, leave, refused, failed, exit), all or of one name and
    // of one modem ("" for any).
    std::vector<SimTranscriptEntry> Events(const std::string& event = {}, const std::string& name = {}) const;
    // Waits until there are `count` events of that name (and modem).
    bool WaitForEvent(const std::string& event, const std::string& name, int timeoutMs, size_t count = 1) const;

private:
    void RestoreEnvironment();

    std::string error_;
    std::string folder_;
    long pid_ = 0;
    int input_ = -1;
    int exitCode_ = -1;
    bool exported_ = false;
    std::optional<std::string> savedPortsDir_, savedRegistry_;
};

}  // namespace fennwick
