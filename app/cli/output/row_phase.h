// What one update is at, from its session's events, for every front end that shows it (the
// one-modem bar, the rows of update --all and of the station): the engine's status text, or the
// typed step in words where the status text does not say what the engine does ("switching the
// modem before productConfig.bin 7/7", "programming modem.wrapped 5/7"); the last phase and the
// progress of the update's own work (not of the recovery after a failure, nor of the engine's
// closing steps); and for a run that did not pass the words it ends on ("FAILED at <that phase>").
// The work is told from the closing steps by the typed step alone (AfterTheWork), never by the
// engine's texts. Fed under the caller's lock, one event at a time.
#pragma once

#include <string>

#include "app/cli/output/cli_words.h"
#include "app/core/update_session.h"

namespace fennwick::cli {

// The steps after an update's own work: the return to normal mode (also after a failure) and the end.
bool AfterTheWork(EngineStep step);

struct RowPhase {
    std::string phase;      // the engine's last status text, or the front end's own phase
    std::string phaseWords; // `phase` as it is shown
    std::string workPhase;  // the last phase of the update's own work, in the words shown
    std::string stepWords;  // the typed step in words; empty where the status text says it
    bool stepWordsEnd = false;  // a step without words of its own began: its first status text takes over
    std::string endWords;   // a run that did not pass: what its row ends on
    EngineStep step = EngineStep::kNone;  // the step the engine announced last
    // The progress the update's own work reached (0..100): progress the engine posts in its
    // closing steps does not move it; a passed run ends at 100. This is the progress shown.
    int workProgress = 0;
    bool workOver = false;  // the engine returned: nothing after it is the work's

    // A status text (a step event without progress), shown as `words` (by default the text itself, escaped).
    void OnStatus(const SessionStep& step);
    void OnStatus(const SessionStep& step, const std::string& words);
    // A progress event of the engine's. True when the progress shown changed.
    bool OnProgress(const SessionStep& step);
    // The engine began a typed step. The progress the engine posts just before its closing step
    // is that step's, not the work's: it is taken back when the closing step begins.
    void OnEngineStep(const SessionStep& step, Language language);
    // A wait of the front end's, or a phase of its own ("waiting for the modem to come back").
    void OnWaiting(std::string phaseNow);
    // The same with words of the front end's own, shown as they stand.
    void OnOwnPhase(const std::string& words);
    // The engine returned: its work is over, the status texts that follow say what happens.
    void OnEngineReturned();
    // The words shown: the end words, else the step's words, else the status text's words.
    std::string Shown() const;
    // The phase a finished run is said to have ended at: the work the engine was at (a failure is
    // followed by its recovery), or the wait for the modem's return after a passed engine run.
    std::string EndPhase(const SessionReport& report) const;
    // The session ended. `outcome`: "passed", else the outcome's name; `interrupted`: the user or a
    // signal stopped it. Sets the phase to "passed" or "FAILED" and, unless passed, the end words;
    // a passed run's progress is 100, any other keeps the progress its work reached.
    void End(const SessionReport& report, const std::string& outcome, bool interrupted, Language language);

private:
    int workProgressBefore_ = 0;   // the work's progress before the last progress event
    bool lastWasProgress_ = false; // the last event was a progress event within the work
};

}  // namespace fennwick::cli
