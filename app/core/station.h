// The station: a run of update sessions that grows while it runs. Modems are plugged in and
// unplugged at places (a USB path, a registry LocationInformation); the front end hands every change
// it notices to Changed(), and the station starts a session for each new modem, up to as many at
// once as the run has engine channels (more wait for one). Each modem is known by its place and,
// once it answered, its IMEI:
//   - a modem that leaves and comes back at its place while its own session runs is the same modem
//     (its mode switches re-enumerate it), not a new arrival;
//   - after a session ends, its place keeps its result ("done, unplug" after a pass) and is not
//     taken again until it was seen empty and a modem is plugged in there;
//   - an IMEI that the history says is current (a passed update with the set this run sends) is
//     left alone unless the run is told to update again;
//   - a modem whose version may not be updated is refused, as one update refuses it.
// One session's failure ends that session only. Hold() keeps new updates from starting; StopAll()
// ends every session on its failure path (the engine's recovery returns its modem to normal mode).
//
// The decisions are the pure functions below (table-tested); the class runs them with a thread per
// modem and tells an observer every change of a place.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/update_run.h"
#include "app/core/update_session.h"

namespace fennwick {

// Where a place is.
enum class PlaceState {
    kEmpty,        // no modem has been taken there (or the last one left)
    kIdentifying,  // its modem is asked who it is
    kWaiting,      // its modem waits for an engine channel (or for a held station to go on)
    kUpdating,     // the engine runs
    kComingBack,   // the engine passed; the modem's return is waited for
    kPassed,       // done, unplug
    kFailed,       // the update failed (the report says how)
    kRefused,      // not updated: its version may not be, or it gave no identity
    kCurrent,      // not updated: the history says it already carries this set
    kNotStarted,   // the station was stopped before this modem's update began
};

// True for the states in which a session of the place runs.
bool PlaceBusy(PlaceState state);

// What a change at a place means, given the place's state, whether the station counts a modem as
// there (taken and not seen gone since) and whether one is there now.
enum class PlaceAction {
    kNone,       // nothing to do (a modem still there, or a place still empty)
    kSameModem,  // the running session's modem moved (re-enumerated): it stays that session's
    kStart,      // a new modem: start a session for it
    kGone,       // the finished place's modem left: the place may be taken again
};
PlaceAction DecidePlaceChange(PlaceState state, bool counted, bool presentNow);

// What to do with a modem that answered. `identified`: Identify said it may be updated;
// `currentInHistory`: the history holds a passed update of its IMEI with this run's set.
enum class IdentityAction { kUpdate, kAlreadyCurrent, kRefuse };
IdentityAction DecideIdentity(bool identified, bool currentInHistory, bool again);

// The place's state after a session's report: passed, not started (stopped before its engine ran),
// or failed.
PlaceState StateAfterReport(const SessionReport& report);

// Modems an hour at a rate of `finished` modems in `elapsedMs` (0 while less than a second went).
double ModemsPerHour(int finished, uint64_t elapsedMs);

// One place as the station shows it.
struct PlaceView {
    std::string place;
    std::string port;                 // the modem's port now ("" when none is there)
    PlaceState state = PlaceState::kEmpty;
    bool present = false;             // a modem is there now
    ModemIdentity identity;           // what it answered ("" before)
    std::string step;                 // the engine's last step text
    int progress = 0;
    int channel = -1;
    uint32_t startTick = 0, endTick = 0;  // the tool's tick at the start and end of the session
    std::optional<SessionReport> report;  // kPassed, kFailed, kNotStarted
    std::optional<RefusedEvent> refusal;  // kRefused
    int sessions = 0;                 // sessions started at this place
};

// The counts of the footer.
struct StationCounts {
    int passed = 0, failed = 0, refused = 0, current = 0;
    int running = 0;  // sessions identifying, waiting, updating or waiting for the come-back
    int updating = 0; // of them, those whose engine runs (or whose come-back is waited for)
};

// Told of every change of a place, in order, one call at a time (under the station's lock: it must
// not call the station back).
class StationObserver {
public:
    virtual ~StationObserver() = default;
    virtual void OnPlace(const PlaceView& place) = 0;
    // A session's step event at `place` (a status text or progress; with OnEngineStep the engine's
    // typed step), told just before the OnPlace that follows from it, under the same lock.
    virtual void OnStep(const std::string& /*place*/, const SessionStep& /*step*/) {}
    virtual void OnEngineStep(const std::string& /*place*/, const SessionStep& /*step*/) {}
};

struct StationSetup {
    int firstChannel = 0;      // the run's engine channels
    int channelCount = 16;
    bool again = false;        // update modems the history says are current
    // The session settings every modem starts from (file list, come-back limit); the channel, the
    // rejection log, the trace and the stop are the station's.
    SessionSettings session;
    // Finds the modem at a place for a session's life (any thread).
    std::function<std::shared_ptr<ModemPorts>(const std::string& place)> portsAt;
    // Whether the history holds a passed update of this IMEI with the run's set (worker thread).
    std::function<bool(const std::string& imei)> currentInHistory;
    // A session's engine trace sink (may return null), asked on the worker thread.
    std::function<LogSink*(const std::string& place, int channel)> trace;
    // Called on the worker thread when a session's update ended, before its place shows the result
    // (the history record goes here). `startSeconds`: UTC seconds when the update began.
    std::function<void(const PlaceView& place, const SessionReport& report, int64_t startSeconds)> finished;
};

class Station {
public:
    Station(StationSetup setup, StationObserver& observer);
    ~Station();  // StopAll(), then every session's thread is joined
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // A change at `place`: `port` the modem's port name now ("" when none), `present` whether a
    // modem is there now. Any thread.
    void Changed(const std::string& place, const std::string& port, bool present);

    // No new update starts (sessions that identify or wait stop before their engine); Resume lets
    // them go on, and starts the modems that arrived meanwhile.
    void Hold();
    void Resume();
    // Every session ends on its failure path; nothing starts again.
    void StopAll();
    bool Stopping() const;

    StationCounts Counts() const;
    std::vector<PlaceView> Places() const;   // in the order of their first change
    // Waits until no session runs or timeoutMs passed (real time); true when none runs.
    bool WaitIdle(int timeoutMs);
    // Joins the threads of the sessions that ended (they are joined at the latest by the destructor).
    void Reap();
    uint64_t SessionsStarted() const;

private:
    struct Place;
    class Worker;
    void StartLocked(Place& place);
    void Run(const std::string& name);
    void Notify(const Place& place);  // under mutex_
    void Stepped(const std::string& name, const SessionStep& step, bool typed);
    template <class Change>
    void Update(const std::string& name, Change change);

    StationSetup setup_;
    StationObserver& observer_;
    UpdateRun run_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::unique_ptr<Place>> places_;
    std::vector<std::string> order_;
    bool held_ = false, stopping_ = false;
    int running_ = 0;
    StationCounts counts_;  // the finished ones, over the whole run
    uint64_t started_ = 0;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> ended_;
};

}  // namespace fennwick
