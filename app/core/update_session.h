// The update session: one modem taken from "who are you" to "back with the new firmware", free of
// any user interface. It reports what happens as typed events to an observer; a front end renders
// them (plain lines, a table, JSON) and never reads the engine's texts to decide anything.
//
// A session runs on an engine channel of its own, on the thread that calls it. Its steps:
//   Identify   the modem's port (through ModemPorts), its identity (bounded retries), the version gate;
//   Update     the engine's whole sequence on the channel, then the wait for the modem's return at its
//              place, and the conclusion (a SessionReport).
// The decisions along the way (the identity retry rule, the version verdict, the result class of the
// engine's run and of the come-back) are pure functions below, tested from tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/log.h"
#include "engine/mode_switching.h"
#include "engine/notifications.h"
#include "engine/update_report.h"

namespace fennwick {

// ---------------------------------------------------------------------------------------------
// Port finding: the one place the session asks where its modem is.

// Where the session's modem is now. The implementation decides how (a registry place, a followed
// USB path, a port given by the user); the session only asks. Any thread.
class ModemPorts {
public:
    virtual ~ModemPorts() = default;
    // The modem's COM number now; 0 when it is not there.
    virtual int Find() = 0;
    // The name the engine opens the modem by now, asked after each mode switch; "" when it is not
    // there. By default "COM<Find()>".
    virtual std::string FindName();
};

// A ModemPorts over a function (what exists today: a registry place lookup, a ModemLocator).
class FunctionModemPorts : public ModemPorts {
public:
    // findName: the name now (a locator that names the device the modem is on at each open); none:
    // the name of Find()'s number.
    explicit FunctionModemPorts(std::function<int()> find, std::function<std::string()> findName = nullptr)
        : find_(std::move(find)), findName_(std::move(findName)) {}
    int Find() override { return find_ ? find_() : 0; }
    std::string FindName() override { return findName_ ? findName_() : ModemPorts::FindName(); }

private:
    std::function<int()> find_;
    std::function<std::string()> findName_;
};

// The port name the engine is given for a COM number ("COM5"); "NULL" for 0, as the form shows it.
std::string ModemPortName(int portNumber);

// ---------------------------------------------------------------------------------------------
// Events.

struct ModemIdentity {
    std::string softwareVersion;
    std::string imei;
};

// Why a session did not start its update.
enum class RefusalReason {
    kNoAnswer,          // nothing answered with an identity (an IMEI) within the attempts
    kVersionRefused,    // the software version may not be updated by this tool
    kNoVersion,         // the modem gave no software version within the attempts
};

// What a session is waiting for.
enum class WaitFor {
    kChannel,        // a free engine channel
    kModemComeBack,  // the modem's return after the update
};

// The class of a finished session's result.
enum class ResultClass {
    kPassed,           // the engine passed and the same modem answered again
    kNotBack,          // the engine passed, the modem did not answer again within the limit
    kOtherModemBack,   // the engine passed, another modem (another IMEI) answered at the modem's place
    kPortOpenFailed,   // the engine's results, in their order
    kFileOpenFailed,
    kCommandRefused,
    kTransferFailed,
    kPortLost,
    kStopped,          // the update was asked to stop and the engine ended on the step that was cut
    kEngineOther,      // an engine result this tool does not know
};

struct SearchingEvent {
    uint32_t limitMs = 0;  // how long the modem is looked for; 0 when it is looked for once
};

struct ReadyEvent {
    int portNumber = 0;
    ModemIdentity identity;
};

struct RefusedEvent {
    RefusalReason reason = RefusalReason::kNoAnswer;
    ModemIdentity identity;    // what was read (the version that was refused)
    std::string openFailure;   // why the port could not be opened on the last try, if it could not
};

// A step of the engine: its status text (the name, as the engine wrote it) or a progress value,
// with the engine's typed step it belongs to.
struct SessionStep {
    int channel = -1;
    std::string name;          // the step's status text; empty for a progress-only event
    int progress = -1;         // 0..100 for a progress event, -1 when the event is a new step
    EngineStep step = EngineStep::kNone;  // the step the engine announced last
    int archive = -1;          // its archive (0-based), -1 for the steps of the whole run
    int archiveCount = 0;
    std::string archiveName;   // that archive's name as the engine gives it, or empty
};

struct WaitingEvent {
    WaitFor what = WaitFor::kChannel;
    uint32_t limitMs = 0;      // 0: no limit
};

struct SessionReport {
    ResultClass result = ResultClass::kEngineOther;
    int engineResult = -1;              // UpdateFirmware's result; -1 when the engine did not run
    int channel = -1;
    std::string failedStep;             // the last status text the engine posted when it failed
    EngineStep failedEngineStep = EngineStep::kNone;  // the step that decided the engine's result
    std::string failedArchive;          // that step's archive as the status text names it, or empty
    bool loadRefused = false;           // the modem did not take the load command: nothing of it was sent
    bool firmwareSent = false;          // a firmware block reached the modem
    int rejectedBlock = -1;             // the block whose rejections ended the transfer, -1 none
    int rejections = 0;
    std::string rejectionLog;           // the rejection log the engine wrote in this run, or empty
    RecoveryState recovery = RecoveryState::kNotRun;  // what the engine's recovery found
    std::string oldVersion, newVersion;
    std::string otherImei;              // kOtherModemBack: the IMEI that answered instead
    uint32_t startMs = 0, endMs = 0;    // the tool's tick at the start of the engine and at the end
    // Whether the engine's recovery returned the modem to normal mode.
    bool ReturnedToNormalMode() const { return recovery == RecoveryState::kModemMode; }
};

// What a session tells its front end. Called on the session's thread (several sessions of a run
// call one observer from their threads: it serialises what it shares).
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    virtual void OnSearching(const SearchingEvent&) {}
    virtual void OnReady(const ReadyEvent&) {}
    virtual void OnRefused(const RefusedEvent&) {}
    virtual void OnStep(const SessionStep&) {}
    // The engine began a typed step (name empty, progress -1): a switch or a transfer that posts no
    // status text of its own is seen as it begins.
    virtual void OnEngineStep(const SessionStep&) {}
    virtual void OnWaiting(const WaitingEvent&) {}
    virtual void OnFinished(const SessionReport&) {}
};

// ---------------------------------------------------------------------------------------------
// Decisions (pure).

// How many times a modem is asked who it is before it counts as not answering. A busy moment can
// cost one query its short reply window while the others got theirs.
inline constexpr int kIdentityAttempts = 3;

// One try at reading the identity.
struct IdentityRead {
    bool answered = false;   // the liveness check was answered
    ModemIdentity identity;
};

// Whether another try is worth it after `attempt` tries (1-based) ending with `last`: the modem
// must answer with an IMEI (modems are told apart by it) and a software version (an empty one is
// no verdict). False after kIdentityAttempts.
bool IdentityNeedsAnotherTry(int attempt, const IdentityRead& last);

// The verdict on an identity after the tries: nullopt when the update may go on, else why not.
std::optional<RefusalReason> IdentityVerdict(const IdentityRead& last);

// The class of the engine's result. `loadRefused` says that the modem refused the load command
// before any block was sent (the engine gives its transfer failure for that case); `stopRequested`
// that the run asked the engine to stop.
ResultClass ClassifyEngineResult(int engineResult, bool loadRefused, bool stopRequested);

// The class after a passed engine run: whether the modem answered again, and with which IMEI.
ResultClass ClassifyComeBack(bool answered, const std::string& imeiBefore, const std::string& imeiAfter);

// ---------------------------------------------------------------------------------------------
// The modem's return after its update.

// Where the modem answered after its update and what it said; portNumber 0 when it did not.
struct ComeBackRead {
    int portNumber = 0;
    IdentityRead read;
};

// Looks for the modem at ports.Find() until it answers with an identity (an IMEI), for up to
// limitMs on the tool's clock and never longer in real time, with a pause of a second between two
// looks. stop() (may be empty) ends the wait after a look or during a pause (it is looked at
// between the pause's slices).
ComeBackRead WaitForComeBack(ModemPorts& ports, uint32_t limitMs, const std::function<bool()>& stop);

// ---------------------------------------------------------------------------------------------
// The session.

struct SessionSettings {
    int channel = 1;                 // the engine channel (1..7; the form's session runs on 0)
    uint32_t comeBackLimitMs = 0;    // how long the modem's port may take to come back
    std::string fileList;            // the engine's file list (';'-separated, the sending order)
    std::string rejectionLog;        // the rejection log file of the channel ("" for none)
    LogSink* trace = nullptr;        // receives the engine's trace of the channel (may be null)
    // Whether the session's run was asked to stop (UpdateRun::Stopped); none: never. A stop that
    // came while the session waited for its channel stands on the channel: the engine is not started.
    std::function<bool()> stopRequested;
    // What runs the engine, with UpdateFirmware's arguments and result; none: UpdateFirmware. A
    // front end that names the port its own way (or a test's scripted engine) passes its own.
    std::function<int(int channel, const char* portName, const char* fileList)> runEngine;
    // Whether a passed engine is followed by the wait for the modem's return (OnWaiting, then the
    // come-back's result class). Without it a passed engine is the session's pass.
    bool waitForComeBack = true;
    // Whether the engine finds the modem after each mode switch through the session's ModemPorts
    // (true), or by its own search of the channel's port (false: no locator is installed).
    bool followModem = true;
    // Receives every engine message of the channel as the engine posted it, after the session took
    // it as a step (a front end's receiver that counts or logs them); null: none. Must outlive Update.
    NotificationReceiver* forwardMessages = nullptr;
    // Whether the session sets the channel's stop request (cleared, then stopRequested), port-search
    // limit (comeBackLimitMs), rejection-log file and trace sink for its run and resets them after.
    // False: they stay as the front end set them, and a stop standing on the channel is the
    // engine's to honour (the engine is started; it ends on its failure path).
    bool ownChannelSettings = true;
};

// How Identify reads and judges the identity, for a front end that keeps a way of its own (the
// form asks the version only, once more after a pause when it came empty, and judges the version
// alone). Each empty member keeps the session's own way.
struct IdentitySettings {
    // One try at the identity at the port; none: the session's own probe (liveness check and the
    // three identity queries on a port of its own).
    std::function<IdentityRead(int portNumber)> read;
    // Whether another try follows try `attempt` (1-based); none: IdentityNeedsAnotherTry.
    std::function<bool(int attempt, const IdentityRead& last)> anotherTry;
    // The pause before another try, on the tool's clock, taken in slices of 100 ms.
    uint32_t retryPauseMs = 0;
    // False ends Identify at once, before a try or during the pause: it returns false and sends
    // no refusal (the front end is going away). None: always true.
    std::function<bool()> proceed;
    // The verdict on the last try; none: IdentityVerdict.
    std::function<std::optional<RefusalReason>(const IdentityRead& last)> verdict;
};

class UpdateSession {
public:
    // `ports` finds the modem for the session's life.
    explicit UpdateSession(std::shared_ptr<ModemPorts> ports);

    // Reads the modem's identity at its port (up to kIdentityAttempts tries), applies the version
    // gate. True when the update may go on (OnReady was sent), else false (OnRefused was sent).
    // `portNumber` is where to ask: the modem's port as found at the start.
    bool Identify(int portNumber, SessionObserver& observer);
    // The same with the reading and judging that `identity` gives; false without an event when
    // identity.proceed() turned false.
    bool Identify(int portNumber, const IdentitySettings& identity, SessionObserver& observer);
    const ModemIdentity& Identity() const { return identity_; }

    // The engine's run on settings.channel from portNumber, then the come-back wait; the report
    // goes to OnFinished and is returned. A stop is asked for through the channel's cancellation
    // (RequestCancel): the engine ends on its failure path and the come-back wait ends at once. A
    // run stopped before the channel was bound (settings.stopRequested) starts no engine: the
    // report is kStopped with engineResult -1.
    SessionReport Update(int portNumber, const SessionSettings& settings, SessionObserver& observer);

private:
    std::shared_ptr<ModemPorts> ports_;
    ModemIdentity identity_;
};

}  // namespace fennwick
