// What an update of one modem and an update of several do alike with a session of the core: the
// settings of its channel, the words of a silence that stopped it, the exit code, outcome and
// message of its report, and its record in the history.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/cli/output/cli_words.h"
#include "app/cli/run_history.h"
#include "app/core/update_session.h"
#include "engine/log.h"

namespace fennwick::cli {

// The session settings of an update on `channel`: the set's file list, the come-back limit, the
// channel's own rejection log ("log<channel>.txt"), its trace and the run's stop.
SessionSettings ChannelSessionSettings(int channel, uint32_t comeBackLimitMs, std::string fileList, LogSink* trace,
                                       std::function<bool()> stopRequested);

// Why the silence watch stopped an update: "the modem gave no sign of life for N s (at "<phase>")".
std::string SilenceWords(uint32_t silentMs, const std::string& phase);

// How a finished session ended: its exit code, its outcome name and its message.
struct SessionEnd {
    int exitCode = 0;
    std::string outcome, message;
};
// The end of `report`. `silence`: the words of the silence watch that stopped the update (a
// stopped report is then named "modem-silent", with where its recovery left the modem); empty
// when it did not. `atItsPlace`: the modem was followed by its place (several modems at once).
SessionEnd EndOfSession(const SessionReport& report, Language language, uint32_t comeBackLimitMs,
                        const std::string& silence, bool atItsPlace);

// The modem of a session as its record in the history names it.
struct UpdatedModem {
    std::string port, place, imei, versionBefore;
    int64_t startSeconds = 0;  // UTC, when its update began
};
// The history's record of the session's run that ended with `end`; logFile: the file that holds
// the engine's trace of it ("" when the record names none).
ModemRunFacts RunFactsOf(const UpdatedModem& modem, const SessionReport& report, const SessionEnd& end,
                         const std::string& logFile);

}  // namespace fennwick::cli
