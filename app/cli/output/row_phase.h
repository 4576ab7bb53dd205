// What a modem's row says its update is at, from the session's events: the engine's status text,
// or the typed step in words where the status text does not say what the engine does ("switching
// the modem before productConfig.bin 7/7", "programming modem.wrapped 5/7"); the last phase of the
// update's own work (not of the recovery after a failure); and for a run that did not pass the
// words the row ends on ("FAILED at <that phase>"). Shared by `update --all` and the station; fed
// under the caller's lock, one event at a time.
#pragma once

#include <string>

#include "app/cli/output/cli_words.h"
#include "app/core/update_session.h"

namespace fennwick::cli {

// The steps after an update's own work: the return to normal mode (also after a failure) and the end.
bool AfterTheWork(EngineStep step);

struct RowPhase {
    std::string phase;      // the engine's last status text, or the front end's own phase
    std::string workPhase;  // the last phase of the update's own work, in the words shown
    std::string stepWords;  // the typed step in words; empty where the status text says it
    bool stepWordsEnd = false;  // a step without words of its own began: its first status text takes over
    std::string endWords;   // a run that did not pass: what its row ends on

    // A status text (a step event without progress).
    void OnStatus(const SessionStep& step);
    // The engine began a typed step.
    void OnEngineStep(const SessionStep& step, Language language);
    // A wait of the front end's, or a phase of its own ("waiting for the modem to come back").
    void OnWaiting(std::string phaseNow);
    // The words shown: the end words, else the step's words, else the status text (escaped).
    std::string Shown() const;
    // The phase a finished run is said to have ended at: the work the engine was at (a failure is
    // followed by its recovery), or the wait for the modem's return after a passed engine run.
    std::string EndPhase(const SessionReport& report) const;
    // The session ended. `outcome`: "passed", else the outcome's name; `interrupted`: the user or a
    // signal stopped it. Sets the phase to "passed" or "FAILED" and, unless passed, the end words.
    void End(const SessionReport& report, const std::string& outcome, bool interrupted, Language language);
};

}  // namespace fennwick::cli
