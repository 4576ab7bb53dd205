// fennwick-cli station: the decisions of the verb that are worth a table of their own (which IMEIs
// the history says are current, the words of a place and of the stop question, the exit code).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/core/station.h"
#include "app/cli/output/cli_words.h"
#include "app/cli/history.h"

namespace fennwick::cli {

// The IMEIs with a passed update (result "passed", exit code 0) of the set with this fingerprint;
// none for an empty fingerprint (the set could not be read).
std::set<std::string> CurrentImeis(const std::vector<HistoryEntry>& entries, const std::string& fingerprint);

// A place's state in words ("done, unplug", "already current", ...).
std::string PlaceStateWords(PlaceState state, Language language);
// The state's name in JSON ("passed", "already-current", ...).
const char* PlaceStateName(PlaceState state);

// The question of the first Ctrl-C: how many updates run, and what stopping them does.
std::string StopQuestion(int running, Language language);

// The exit code of a station's run: 0 while no update failed, else the first failure's by the order
// of the exit codes (failures: the exit codes of the failed updates), or the signal's when a signal
// stopped updates that were running.
int StationExitCode(const std::vector<int>& failures, int stoppedBySignal);

}  // namespace fennwick::cli
