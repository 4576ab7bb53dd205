// The update verb for one modem: the search for it, its identity and version gate, the start
// question and the update itself as one session of the core (app/core/update_session.h) on engine
// channel 0, watched from the main thread and rendered to the terminal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core/front_end_sinks.h"
#include "app/core/update_rules.h"
#include "app/core/update_session.h"
#include "app/cli/firmware_check.h"
#include "app/cli/modem_claim.h"
#include "app/cli/run_history.h"
#include "app/cli/output/cli_words.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/output/session_words.h"
#include "app/cli/platform/console.h"
#include "app/cli/platform/modem_finder.h"
#include "app/cli/verbs/cli_update_many.h"
#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/verbs/silence_watch.h"
#include "app/cli/verbs/update_steps.h"
#include "app/cli/verbs/verb_run.h"
#include "common/clock.h"
#include "common/serial_line.h"
#include "engine/cancellation.h"
#include "engine/mode_switching.h"
#include "engine/modem_progress.h"
#include "engine/notifications.h"
#include "engine/update_report.h"
#include "engine/update_sequence.h"
#include "host/elevation.h"
#include "host/instance_lock.h"
#include "host/payload.h"
#include "host/port_discovery.h"
#include "host/power_request.h"
#include "host/process_guard.h"

namespace fennwick::cli {

namespace {

constexpr int kPinnedPortNumber = 1;
// The update's engine channel.
constexpr int kChannel = 0;
constexpr auto kMainLoopSlice = std::chrono::milliseconds(20);
constexpr uint32_t kHeartbeatMs = 1000;
// Between two looks for the modem while it is not there.
constexpr uint32_t kSearchIntervalMs = 1000;
// Before another read of an identity that came without a version: a modem still starting up.
constexpr uint32_t kIdentityRetryPauseMs = 1000;
// With --yes a second Ctrl-C within this time stops the update.
constexpr uint32_t kSecondInterruptMs = 5000;
// After the engine was asked to stop: how long it may take to end its run (its recovery returns the
// modem to normal mode: a mode switch of up to about 110 s when nothing cuts it short). When the
// stop left the port closed, the recovery looks for it for up to the come-back limit first, then
// spends a few short commands: the wait is that much longer when the limit is long.
constexpr uint32_t kCancelWaitMs = 120000;
constexpr uint32_t kRecoveryAfterSearchMs = 30000;
// The longest pause after a mode switch before the engine looks for the modem's port (the one
// before productConfig.bin).
constexpr uint32_t kLongestSwitchPauseMs = 10000;

// The caption of the payload steps' messages.
constexpr const char* kMessageCaption = "Fennwick";
// The state names of a run, as JSON "state" objects give them.
constexpr const char* kStateRunning = "Running";
constexpr const char* kStatePass = "Pass";
constexpr const char* kStateFail = "Fail";

// Why the run is being ended before the engine returned by itself.
enum class Ending { kNone, kSilence, kPortGone, kInterrupt, kSignal };

using Outcome = VerbResult;

// The end of a run: one line for a passed run; for a failed one at most three: what failed, in
// which phase, and what to do now (with the log file's path when the engine ran).
void Report(TerminalOutput& output, Outcome result) {
    result.pointToLog = !result.phase.empty();
    ReportResult(output, result);
}

// The outcome of a session's end: its exit code, outcome name and message.
void TakeEnd(Outcome& outcome, const SessionEnd& end) {
    outcome.exitCode = end.exitCode;
    outcome.outcome = end.outcome;
    outcome.message = end.message;
}

// Why a modem's version was refused. An empty one was asked for and never given (or the modem
// answered ERROR): a modem still starting up, which a new attempt may read.
std::string VersionRefusal(const std::string& version) {
    std::string words = VersionRefusalWords(version);
    if (version.empty())
        words += ". Wait a minute, then run fennwick-cli update again (unplug the modem and plug it in again if it stays so)";
    return words;
}

// The session's events on the terminal: the engine's status texts, its progress (bar and counter
// at the progress of the update's own work; --json gives each value the engine posts) and typed steps, the wait for the modem's return. Keeps what the main thread watches: the count
// of events (a sign of life), the step announced last, whether download mode was reached, whether
// the come-back wait has begun. Called on the update's thread.
class SessionView : public SessionObserver {
public:
    explicit SessionView(TerminalOutput& output) : output_(output) {}

    void OnRefused(const RefusedEvent& event) override { refused_ = event; }
    void OnStep(const SessionStep& step) override {
        events_.fetch_add(1);
        if (step.progress >= 0) {
            output_.EngineProgress(step.progress);
            output_.Progress(step);
        } else {
            output_.Status(step.name);
        }
    }
    void OnEngineStep(const SessionStep& step) override {
        events_.fetch_add(1);
        output_.Step(step);
        last_.store(step.step);
        if (ReachedDownloadMode(step.step)) reachedDownload_.store(true);
    }
    void OnWaiting(const WaitingEvent& waiting) override {
        if (waiting.what != WaitFor::kModemComeBack) return;
        comingBack_.store(true);
        // The engine passed: the bar shows the whole way.
        ShowProgress(100);
        output_.State(kStatePass);
        output_.Phase(output_.Pick("waiting for the modem to come back", "Warten, bis das Modem zur\xc3\xbc" "ckkommt"));
    }

    // The bar and the counter at `value` (0..100).
    void ShowProgress(int value) {
        output_.BarPosition(value);
        output_.Counter(std::to_string(value) + "/100");
    }
    // Identify's refusal, when it sent one.
    const std::optional<RefusedEvent>& Refused() const { return refused_; }
    void ForgetRefusal() { refused_.reset(); }
    uint64_t Events() const { return events_.load(); }
    EngineStep Last() const { return last_.load(); }
    bool ReachedDownload() const { return reachedDownload_.load(); }
    bool ComingBack() const { return comingBack_.load(); }

private:
    TerminalOutput& output_;
    std::optional<RefusedEvent> refused_;
    std::atomic<uint64_t> events_{0};
    std::atomic<EngineStep> last_{EngineStep::kNone};
    std::atomic<bool> reachedDownload_{false};
    std::atomic<bool> comingBack_{false};
};

// The run's signals (verb_run.h): the handlers stay installed after the run.
std::atomic<int>& interrupts = RunInterrupts();
std::atomic<int>& termination = RunTermination();

// One update of one modem: SetUp, Search (the modem, its lock and identity), Start (the question,
// the set, the session's update on its thread), Watch (signals, silence, the port), then the
// outcome of the session's report (Conclude). Every way out goes through Finish, or through Leave
// when the engine cannot be waited for any longer.
class SingleModemUpdate {
public:
    SingleModemUpdate(const CliOptions& options, TerminalOutput& output)
        : options_(options),
          output_(output),
          sink_(output),
          payloadFolder_(options.firmwareDir.empty()),
          view_(output),
          watch_(static_cast<uint32_t>(options.silenceLimitS * 1000.0)) {}
    ~SingleModemUpdate() {
        if (worker_.joinable()) worker_.join();
    }

    int Run() {
        if (std::optional<Outcome> early = SetUp()) return Finish(*early);
        if (std::optional<Outcome> early = Search()) return Finish(*early);
        if (std::optional<Outcome> early = Start()) return Finish(*early);
        Watch();
        return Finish(Conclude());
    }

private:
    // Why the run is being ended before the engine returned by itself, and where it was then.
    struct EndingState {
        Ending why = Ending::kNone;
        int signal = 0;
        std::string what, phase;
        EngineStep step = EngineStep::kNone;
        uint32_t start = 0;
    };

    // The log file, the signals, the port given and the firmware set: nothing reaches a modem.
    std::optional<Outcome> SetUp();
    // Looks for the modem for up to --timeout: its port, its lock, its identity.
    std::optional<Outcome> Search();
    // The modem's port now (0: not there); never one before the set passed its check.
    int FindPort();
    std::string PortLabel(int number) const {
        return pinnedFolder_.empty() ? finder_.PortLabel(number) : options_.port->devicePath;
    }
    // The start question, the carried set, and the session's update on its own thread.
    std::optional<Outcome> Start();
    // The main thread while the update runs: signals, the silence watch, the port-gone rule.
    void Watch();
    // One turn of Watch while the run is being ended: leaves when it cannot wait any longer.
    void WaitForEngineToStop();
    void BeginEnding(Ending why, const std::string& what);
    int EndingCode(int engine) const;
    const char* EndingKind() const {
        switch (ending_.why) {
        case Ending::kSilence: return "modem-silent";
        case Ending::kPortGone: return "port-gone";
        default: return "interrupted";
        }
    }
    uint32_t CancelWaitMs() const { return std::max(kCancelWaitMs, ComeBackLimitMs(options_) + kRecoveryAfterSearchMs); }
    bool Done() const { return done_.load(); }
    Outcome Conclude();
    Outcome ConcludePassed(Outcome outcome);
    // What to do after a run that ended early or failed, from where the engine's recovery left the
    // modem and its rejected block.
    std::string ModemStateAdvice(RecoveryState recovery, int rejectedBlock, const std::string& rejectionLog) const;
    // The wait for the modem's port after a failed engine run, bounded by the come-back limit and
    // ended by a Ctrl-C, SIGTERM or SIGHUP (stoppedBy says which).
    struct ComeBack {
        bool cameBack = false;
        std::string stoppedBy;
        int stoppedCode = kExitInterrupted;
    };
    ComeBack WaitForComeBackAfterFailure();
    void RecordHistory(const Outcome& outcome, const SessionReport& report);
    int Finish(const Outcome& outcome);
    // The same as Finish while the engine is still at work on its thread: leaves the process.
    [[noreturn]] void Leave(const Outcome& outcome);

    uint64_t Activity() const { return ModemProgress(kChannel) + view_.Events(); }

    const CliOptions& options_;
    TerminalOutput& output_;
    std::string pinnedFolder_;
    struct PinnedCleanup {
        std::string& folder;
        ~PinnedCleanup() { RemovePinnedFolder(folder); }
    } pinnedCleanup_{pinnedFolder_};
    // On Linux the modem is found through udev and followed by its USB path (modem_finder.h).
    ModemFinder finder_;
    // The modem's machine-wide lock: taken before its port is first opened, held to the end.
    ModemClaim claim_{[this](const std::string& warning) { output_.Error("fennwick-cli: " + warning); }};
    int fixedPort_ = 0;
    TerminalLogSink sink_;
    ScopedFrontEndSinks sinks_;
    RunPayloadFolder payloadFolder_;
    SessionView view_;
    // The modem's port as the session finds it; the number it found last.
    std::atomic<int> lastFound_{0};
    std::shared_ptr<UpdateSession> session_;
    int number_ = 0;            // the modem's port number when its identity was read
    std::string startedPort_;   // the modem's port when the update started, as the user names it
    // The update's thread and what it leaves: the report, the phase the engine was in when it
    // returned, the engine's start and end on the tool's clock.
    std::thread worker_;
    std::atomic<bool> done_{false};
    std::mutex doneMutex_;
    std::condition_variable doneChanged_;
    SessionReport report_;
    std::atomic<bool> engineReturned_{false};
    std::atomic<bool> stopAsked_{false};
    std::string failedPhase_;
    uint32_t engineStartMs_ = 0, engineEndMs_ = 0;
    // A Ctrl-C, SIGTERM or SIGHUP that ended the wait for the modem's return after a pass.
    std::string comeBackStoppedBy_;
    int comeBackStoppedCode_ = kExitInterrupted;
    // The history's record of the update: what the modem was, and when the update started.
    HistoryWriter history_{"update", SetFingerprintFor(options_.firmwareDir)};
    UpdatedModem updated_;
    uint32_t startedTick_ = 0;
    std::optional<uint32_t> portGoneSince_;  // tool's tick at which the modem's port was first seen gone
    // The modem's silence during the update: bytes read from it and the session's events.
    SilenceWatch watch_;
    EndingState ending_;
    uint32_t lastBeat_ = 0;
    int handledInterrupts_ = 0;
    // --yes: when the first Ctrl-C of the update was warned about. A person's second press is timed
    // on the real clock, whatever pace the tool's clock keeps.
    std::optional<std::chrono::steady_clock::time_point> warnedAt_;
};

std::optional<Outcome> SingleModemUpdate::SetUp() {
    // The engine's trace goes to a log file: the one given, or a new one in the state folder.
    if (std::optional<Outcome> refusal = OpenVerbLog(output_, options_.logFile, "update")) return refusal;

    InstallRunSignals();
    // A closed console window leaves the process about 5 s: the written payload goes first.
    if (options_.firmwareDir.empty()) SetConsoleCloseAction([] { fennwick::RemovePayloadFolder(); });
    WatchTerminalSize();

    // A device path is reached through a private COM number (see PinDevicePath).
    if (options_.port) {
        fixedPort_ = options_.port->number;
        if (!options_.port->devicePath.empty()) {
            std::string error;
            if (!PinDevicePath(options_.port->devicePath, kPinnedPortNumber, pinnedFolder_, error))
                return Outcome{kExitPortOpen, "port-open", error};
            fixedPort_ = kPinnedPortNumber;
        }
    }
    if (std::string error; !finder_.Start(options_, kPinnedPortNumber, error))
        return Outcome{kExitPortOpen, "port-open", error};
    for (const std::string& note : finder_.Notes()) output_.Error("fennwick-cli: " + EscapeControls(note));

    // The set is checked before anything else happens: a bad set touches nothing. Reading a large
    // folder takes a while: a signal ends it.
    const int signalsBefore = SignalsCaught();
    const FirmwareSetCheck check =
        options_.firmwareDir.empty()
            ? CheckCarriedFirmware()
            : CheckUserFirmwareFolder(options_.firmwareDir, [signalsBefore] { return SignalsCaught() != signalsBefore; });
    if (check.stopped) return StoppedResult(termination.load(), "while the firmware set was checked; nothing was sent");
    for (const std::string& note : check.notes) output_.Line(EscapeControls(note));
    if (!check.Ok())
        return FirmwareSetRefusal(output_, check, options_.firmwareDir.empty() ? "carried by this program" : "in " + options_.firmwareDir);

    sinks_.SetTraceSink(&sink_);
    sinks_.SetPayloadMessages([this](const char* text) { output_.Message(kMessageCaption, text); });
    // The connection manager would hold the modem's port.
    StopProcessByName(kConnectionManagerName);
    // The payload folder, before the modem is asked anything: one that cannot be trusted ends the
    // run with nothing sent.
    if (std::optional<Outcome> refusal = payloadFolder_.Prepare()) return refusal;
    session_ = std::make_shared<UpdateSession>(std::make_shared<FunctionModemPorts>([this] {
        const int number = FindPort();
        lastFound_.store(number);
        return number;
    }));
    return std::nullopt;
}

int SingleModemUpdate::FindPort() {
    if (fixedPort_ != 0 && !finder_.FollowingUsb()) return fixedPort_;
    const int number = FindModemPort();
    // After the update the port may have moved; a pinned port is kept.
    return number != 0 ? number : (engineReturned_.load() ? fixedPort_ : 0);
}

std::optional<Outcome> SingleModemUpdate::Search() {
    char waiting[160];
    std::snprintf(waiting, sizeof waiting, output_.Pick("Looking for the modem (up to %.0f s)...", "Suche das Modem (bis zu %.0f s)..."), options_.timeoutS);
    output_.Line(waiting);

    Clock& clock = CurrentClock();
    const uint32_t searchStart = clock.TickMs();
    const auto realStart = std::chrono::steady_clock::now();
    const auto limitMs = static_cast<uint64_t>(options_.timeoutS * 1000.0);
    const bool viaRegistry = FoundThroughRegistry(options_);
    const auto proceed = [] { return termination.load() == 0 && interrupts.load() == 0; };
    std::string openFailure;  // why the last try could not open the port, when it could not
    IdentitySettings identity;
    identity.retryPauseMs = kIdentityRetryPauseMs;
    identity.proceed = proceed;
    for (;;) {
        output_.Tick();
        if (const int signal = termination.load(); signal != 0)
            return StoppedResult(signal, "before the update started; nothing was sent");
        if (interrupts.load() != 0) return StoppedResult(0, "before the update started");
        if (const int number = FindPort(); number != 0) {
            if (!claim_.Take(ModemPlace(number, viaRegistry)))
                return Outcome{kExitAlreadyRunning, "already-running", claim_.Refusal()};
            const bool present = SerialPortPresent(number);
            view_.ForgetRefusal();
            if (session_->Identify(number, identity, view_)) {
                number_ = number;
                return std::nullopt;
            }
            if (const std::optional<RefusedEvent>& refused = view_.Refused()) {
                if (refused->reason != RefusalReason::kNoAnswer) {
                    output_.Message("Attention", kVersionRefusedText);
                    return Outcome{kExitVersionRefused, "version-refused", VersionRefusal(refused->identity.softwareVersion)};
                }
                // A modem that left the bus while it was asked who it is gave no version: that is a
                // lost port, not a modem that is not there.
                if (present && !SerialPortPresent(number)) {
                    Outcome gone{kExitPortGone, "port-gone",
                                 "the modem's port went away while the modem was asked for its identity; nothing was sent"};
                    gone.advice = output_.Pick("Plug the modem in again, then run `fennwick-cli update` again.",
                                               "Das Modem wieder einstecken, dann `fennwick-cli update` erneut starten.");
                    return gone;
                }
                openFailure = refused->openFailure;
            }
            if (!proceed()) continue;  // a signal during the reading: said above
        }
        const uint64_t elapsedTool = static_cast<uint32_t>(clock.TickMs() - searchStart);
        const auto elapsedReal = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - realStart);
        if (elapsedTool >= limitMs || static_cast<uint64_t>(elapsedReal.count()) >= limitMs) {
            std::string message = "no modem answered within " + std::to_string(limitMs / 1000) + " s";
            if (fixedPort_ != 0) message += " on " + (pinnedFolder_.empty() ? ModemPortName(fixedPort_) : options_.port->devicePath);
            std::string trouble = openFailure;
            if (trouble.empty()) trouble = finder_.Trouble();
            if (!trouble.empty()) message += " (" + EscapeControls(trouble) + ")";
            return Outcome{kExitNoModem, "no-modem", message};
        }
        clock.Pause(kSearchIntervalMs, static_cast<uint32_t>(kMainLoopSlice.count()), proceed);
    }
}

std::optional<Outcome> SingleModemUpdate::Start() {
    const ModemIdentity& identity = session_->Identity();
    const std::string port = PortLabel(number_);
    // The port and the modem on their own lines, the question below.
    output_.Port(pinnedFolder_.empty() ? ModemPortName(number_) : options_.port->devicePath, EscapeControls(port));
    output_.Line(output_.Pick("Modem ready on ", "Modem bereit an ") + EscapeControls(port) +
                 output_.Pick(" (software version ", " (Softwareversion ") + EscapeControls(identity.softwareVersion) + ").");
    const bool interactive = StdinIsTerminal() && !options_.json;
    const bool yes = AskYesNo(output_, output_.Pick("Start the update?", "Das Update starten?"), options_.yes, !interactive, false, false);
    if (const int signal = termination.load(); signal != 0)
        return StoppedResult(signal, "before the update started; nothing was sent");
    if (interrupts.load() != handledInterrupts_) return StoppedResult(0, "before the update started");
    if (!yes) return Outcome{kExitNotDone, "declined", "the update was not started"};

    // The carried set is written only now, for a modem that passed the version check.
    const bool carried = options_.firmwareDir.empty();
    const std::string folder = carried ? PayloadFolder() : options_.firmwareDir;
    if (carried) {
        if (std::optional<Outcome> refusal = ReadyFirmwareSet(output_, true, folder)) return refusal;
    }
    startedPort_ = port;
    updated_ = {port, claim_.HeldPlace(), identity.imei, identity.softwareVersion, UtcNowSeconds()};
    startedTick_ = CurrentClock().TickMs();
    output_.Line(output_.Pick("Starting the update. It takes a few minutes; keep the modem plugged in.",
                              "Das Update beginnt. Es dauert einige Minuten; das Modem eingesteckt lassen."));
    output_.StartTiming();
    output_.State(kStateRunning);
    output_.Status(kDownloadVersionText);
    view_.ShowProgress(0);
    watch_.Start(CurrentClock().TickMs(), Activity());
    lastBeat_ = CurrentClock().TickMs();
    finder_.Lock();  // from here on the modem is followed, not searched for afresh

    SessionSettings settings = ChannelSessionSettings(kChannel, ComeBackLimitMs(options_), PayloadFileList(folder), &sink_,
                                                      [this] { return stopAsked_.load(); });
    // The engine finds the modem after each mode switch by its own search (the finder answers it).
    settings.followModem = false;
    settings.runEngine = [this](int channel, const char* portName, const char* fileList) {
        engineStartMs_ = CurrentClock().TickMs();
        const int result = UpdateFirmware(channel, portName, fileList);
        engineEndMs_ = CurrentClock().TickMs();
        failedPhase_ = output_.WorkPhaseText();
        output_.FreezeBar();
        engineReturned_.store(true);
        if (result == kUpdatePassed) output_.Message("Congratulation", UpdatePassedText(engineEndMs_ - engineStartMs_));
        return result;
    };
    worker_ = std::thread([this, settings = std::move(settings)] {
        report_ = session_->Update(number_, settings, view_);
        {
            std::lock_guard lock(doneMutex_);
            done_.store(true);
        }
        doneChanged_.notify_all();
    });
    return std::nullopt;
}

void SingleModemUpdate::BeginEnding(Ending why, const std::string& what) {
    ending_.why = why;
    ending_.what = what;
    ending_.step = view_.Last();
    ending_.phase = output_.WorkPhaseText();
    ending_.start = CurrentClock().TickMs();
    lastBeat_ = 0;
    stopAsked_.store(true);
    // A silent modem is not waited for again by the engine's recovery; after a stop it is.
    RequestCancel(kChannel, why == Ending::kSilence ? CancelReason::kModemSilent : CancelReason::kStop);
    output_.FinishBar();
    output_.Error("fennwick-cli: " + what + "; stopping the update (the engine returns the modem to the best "
                  "state it can reach; at most " + std::to_string(CancelWaitMs() / 1000) + " s)...");
}

int SingleModemUpdate::EndingCode(int engine) const {
    switch (ending_.why) {
    // A silent modem refused nothing: its AT%LOAD went unanswered, and the result stays as the engine gave it.
    case Ending::kSilence: return engine != -1 ? ExitCodeForEngineResult(engine) : ExitCodeForCutStep(ending_.step);
    case Ending::kPortGone: return kExitPortGone;
    case Ending::kSignal: return ExitCodeForSignal(ending_.signal);
    default: return static_cast<int>(kExitInterrupted);
    }
}

void SingleModemUpdate::WaitForEngineToStop() {
    Clock& clock = CurrentClock();
    // A second Ctrl-C does not wait for the engine any longer.
    const bool hurried = interrupts.load() != handledInterrupts_;
    if (hurried || static_cast<uint32_t>(clock.TickMs() - ending_.start) >= CancelWaitMs()) {
        Outcome left{EndingCode(-1), EndingKind(),
                     ending_.what + (hurried ? std::string("; left without waiting for the engine (Ctrl-C again)")
                                             : "; the engine did not stop within " + std::to_string(CancelWaitMs() / 1000) + " s")};
        left.phase = ending_.phase;
        // The engine is still at work: what its recovery will reach is not known.
        left.advice = ModemStateAdvice(RecoveryState::kNotRun, -1, "");
        Leave(left);
    }
    const uint32_t waited = clock.TickMs() - ending_.start;
    if (waited / kHeartbeatMs != lastBeat_) {
        lastBeat_ = waited / kHeartbeatMs;
        output_.Stopping(waited / 1000, CancelWaitMs() / 1000);
    }
    clock.SleepMs(static_cast<uint32_t>(kMainLoopSlice.count()));
}

void SingleModemUpdate::Watch() {
    Clock& clock = CurrentClock();
    const uint32_t limitS = watch_.LimitMs() / 1000;
    for (;;) {
        if (ending_.why != Ending::kNone) {
            if (Done()) return;
            WaitForEngineToStop();
            continue;
        }
        output_.Tick();
        {
            std::unique_lock lock(doneMutex_);
            if (doneChanged_.wait_for(lock, kMainLoopSlice, [this] { return done_.load(); })) return;
        }
        // The engine has passed and the session waits for the modem's return: a Ctrl-C, SIGTERM or
        // SIGHUP ends that wait at once (the firmware is in place: nothing is left half done).
        if (view_.ComingBack()) {
            if (comeBackStoppedBy_.empty()) {
                if (const int signal = termination.load(); signal != 0) {
                    comeBackStoppedBy_ = SignalWords(signal);
                    comeBackStoppedCode_ = ExitCodeForSignal(signal);
                } else if (interrupts.load() != handledInterrupts_) {
                    handledInterrupts_ = interrupts.load();
                    comeBackStoppedBy_ = "interrupted with Ctrl-C";
                }
                if (!comeBackStoppedBy_.empty()) {
                    stopAsked_.store(true);
                    RequestCancel(kChannel, CancelReason::kStop);
                }
            }
        }
        const uint32_t now = clock.TickMs();
        if (engineReturned_.load()) {
            // The engine has returned: no more waiting on the modem, the clock still moves.
            if (static_cast<uint32_t>(now - lastBeat_) >= kHeartbeatMs) {
                lastBeat_ = now;
                output_.Beat();
            }
            continue;
        }
        if (const int signal = termination.load(); signal != 0) {
            ending_.signal = signal;
            BeginEnding(Ending::kSignal, SignalWords(signal) + std::string(" during the update"));
            continue;
        }
        if (interrupts.load() != handledInterrupts_) {
            handledInterrupts_ = interrupts.load();
            output_.FinishBar();
            // With --yes nobody answers the question: the first Ctrl-C only warns, a second one
            // within a few seconds stops the update.
            const auto realNow = std::chrono::steady_clock::now();
            if (options_.yes &&
                (!warnedAt_ || realNow - *warnedAt_ > std::chrono::milliseconds(kSecondInterruptMs))) {
                warnedAt_ = realNow;
                const std::string warning =
                    output_.Pick("Ctrl-C: stopping now may leave the modem in download mode. Press Ctrl-C again within ",
                                 "Strg-C: ein Abbruch jetzt kann das Modem im Download-Modus lassen. Zum Abbrechen Strg-C innerhalb von ") +
                    std::to_string(kSecondInterruptMs / 1000) +
                    output_.Pick(" s to stop the update.", " s erneut dr\xc3\xbc" "cken.");
                output_.ResultLine(warning, false);
                output_.Json(JsonLine().Text("type", "warning").Text("words", warning));
                continue;
            }
            // The close question; Yes stops the engine instead of leaving it mid-step.
            const bool interactive = StdinIsTerminal() && !options_.json;
            const bool yes = AskYesNo(output_, kCloseWhileDownloadingText, options_.yes, !interactive, false, true);
            handledInterrupts_ = interrupts.load();
            if (termination.load() != 0) continue;  // a signal during the question is handled as such
            if (yes && !engineReturned_.load()) BeginEnding(Ending::kInterrupt, "interrupted during the update");
            continue;
        }
        const uint32_t silentMs = watch_.Observe(now, Activity());
        if (static_cast<uint32_t>(now - lastBeat_) >= kHeartbeatMs) {
            lastBeat_ = now;
            output_.Heartbeat(silentMs / 1000, limitS);
        }
        // A modem whose port has gone is silent for that reason: it may be on its way back, so
        // from the silence limit on the come-back limit decides, counted from when the port went
        // and after the longest pause a mode switch keeps before the engine looks for the port
        // itself (the engine's own search, bounded by the same limit, ends first when it runs).
        if (SerialPortPresent(number_)) {
            portGoneSince_.reset();
        } else if (!portGoneSince_) {
            portGoneSince_ = now;
        }
        if (watch_.LimitReached() && !portGoneSince_) {
            BeginEnding(Ending::kSilence, SilenceWords(silentMs, output_.StatusText()));
        } else if (watch_.LimitReached() &&
                   static_cast<uint32_t>(now - *portGoneSince_) >= ComeBackLimitMs(options_) + kLongestSwitchPauseMs) {
            BeginEnding(Ending::kPortGone, "the modem's port went away (at \"" + EscapeEngineText(output_.StatusText()) +
                                               "\") and did not come back within " +
                                               std::to_string(ComeBackLimitMs(options_) / 1000) + " s");
        }
    }
}

std::string SingleModemUpdate::ModemStateAdvice(RecoveryState recovery, int rejectedBlock,
                                                const std::string& rejectionLog) const {
    return AdviceWords(AdviceAfterFailure(recovery, view_.ReachedDownload()), output_.Lang()) +
           RejectionLogWords(rejectedBlock, rejectionLog, output_.Lang());
}

Outcome SingleModemUpdate::Conclude() {
    worker_.join();
    sink_.Flush();
    const SessionReport& report = report_;
    const int engine = report.engineResult;
    const std::string advice = ModemStateAdvice(report.recovery, report.rejectedBlock, report.rejectionLog);
    Outcome outcome;
    outcome.engineResult = engine;
    outcome.port = startedPort_;
    if (ending_.why != Ending::kNone && engine != kUpdatePassed) {
        // The engine's result is that of the step the stop cut short, not a cause of its own.
        output_.State(kStateFail);
        outcome.exitCode = EndingCode(engine);
        outcome.outcome = EndingKind();
        outcome.message = ending_.what;
        if (engine != -1) outcome.message += StoppedModemWords(report.recovery, output_.Lang(), ComeBackLimitMs(options_));
        outcome.phase = ending_.phase;
        outcome.advice = advice;
        return outcome;
    }
    if (engine != kUpdatePassed) {
        output_.Status(kDownloadFailedText);
        output_.State(kStateFail);
    }
    // A modem whose port went away during the run is given the come-back limit before the run names
    // its end: it may be on its way back (a modem leaves the bus at a mode switch). Back, the
    // engine's failure stands; not back, the lost port is what ended the run. A lost port that the
    // engine itself searched for has had that time already.
    if (engine != kUpdatePassed && engine != kUpdatePortLost && engine != kUpdatePortOpenFailed &&
        !SerialPortPresent(number_)) {
        const ComeBack back = WaitForComeBackAfterFailure();
        if (!back.cameBack) {
            outcome.exitCode = back.stoppedBy.empty() ? int(kExitPortGone) : back.stoppedCode;
            outcome.outcome = back.stoppedBy.empty() ? "port-gone" : "interrupted";
            outcome.message = "the modem's port went away (at \"" + failedPhase_ + "\")" +
                              (back.stoppedBy.empty() ? " and did not come back within " +
                                                            std::to_string(ComeBackLimitMs(options_) / 1000) + " s"
                                                      : "; " + back.stoppedBy + " while waiting for it to come back");
            outcome.phase = failedPhase_;
            outcome.advice = advice;
            return outcome;
        }
    }
    if (engine != kUpdatePassed) {
        // The engine gives its transfer failure also when the modem refused AT%LOAD before any block
        // was sent; the report tells the two apart.
        TakeEnd(outcome, EndOfSession(report, output_.Lang(), ComeBackLimitMs(options_), "", false));
        if (const std::string trouble = finder_.Trouble(); engine == kUpdatePortOpenFailed && !trouble.empty())
            outcome.message += ": " + EscapeControls(trouble);
        outcome.phase = failedPhase_;
        outcome.advice = engine == kUpdatePortOpenFailed
                             ? output_.Pick("Close any program that holds the port (or replug the modem), then run `fennwick-cli update` again.",
                                            "Programme schlie\xc3\x9f" "en, die den Anschluss belegen (oder das Modem neu einstecken), dann `fennwick-cli update` erneut starten.")
                             : advice;
        return outcome;
    }
    return ConcludePassed(outcome);
}

SingleModemUpdate::ComeBack SingleModemUpdate::WaitForComeBackAfterFailure() {
    output_.Phase(output_.Pick("waiting for the modem to come back", "Warten, bis das Modem zur\xc3\xbc" "ckkommt"));
    ComeBack result;
    // The search runs on its own thread; the bar's clock ticks here meanwhile, and Ctrl-C, SIGTERM
    // or SIGHUP ends the wait.
    std::atomic<bool> stop{false};
    FunctionModemPorts ports([this] { return FindPort(); });
    auto back = std::async(std::launch::async, [&] {
        return fennwick::WaitForComeBack(ports, ComeBackLimitMs(options_), [&stop] { return stop.load(); }).portNumber != 0;
    });
    uint32_t sinceBeatMs = 0;
    while (back.wait_for(kMainLoopSlice) != std::future_status::ready) {
        output_.Tick();
        sinceBeatMs += static_cast<uint32_t>(kMainLoopSlice.count());
        if (sinceBeatMs >= kHeartbeatMs) {
            sinceBeatMs = 0;
            output_.Beat();
        }
        if (!result.stoppedBy.empty()) continue;
        if (const int signal = termination.load(); signal != 0) {
            result.stoppedBy = SignalWords(signal);
            result.stoppedCode = ExitCodeForSignal(signal);
        } else if (interrupts.load() != handledInterrupts_) {
            handledInterrupts_ = interrupts.load();
            result.stoppedBy = "interrupted with Ctrl-C";
        }
        if (!result.stoppedBy.empty()) stop.store(true);
    }
    result.cameBack = back.get();
    return result;
}

Outcome SingleModemUpdate::ConcludePassed(Outcome outcome) {
    // The firmware is in place: a signal during the wait for the modem left nothing half done.
    const SessionReport& report = report_;
    if (report.result != ResultClass::kPassed && !comeBackStoppedBy_.empty()) {
        outcome.exitCode = comeBackStoppedCode_;
        outcome.outcome = "interrupted";
        outcome.message = "the update passed; " + comeBackStoppedBy_ + " while waiting for the modem to come back";
        outcome.advice = output_.Pick("The modem holds the new firmware; it shows up again once it has restarted (replug it if it does not).",
                                      "Das Modem hat die neue Firmware; es meldet sich nach seinem Neustart wieder (sonst neu einstecken).");
        return outcome;
    }
    if (report.result == ResultClass::kNotBack) {
        outcome.exitCode = kExitPortGone;
        outcome.outcome = "not-back";
        outcome.message = "the update passed, but the modem did not come back within " +
                          std::to_string(ComeBackLimitMs(options_) / 1000) + " s";
        return outcome;
    }
    if (report.result != ResultClass::kPassed) {
        TakeEnd(outcome, EndOfSession(report, output_.Lang(), ComeBackLimitMs(options_), "", false));
        return outcome;
    }
    outcome.exitCode = kExitPassed;
    outcome.outcome = "passed";
    outcome.port = PortLabel(lastFound_.load());
    outcome.softwareVersion = report.newVersion;
    outcome.message = MessageWords("Congratulation", UpdatePassedText(engineEndMs_ - engineStartMs_), output_.Lang()) +
                      output_.Pick("; the modem is back on ", "; das Modem ist wieder da an ") + EscapeControls(outcome.port) +
                      output_.Pick(" with software version ", " mit der Softwareversion ") + EscapeControls(report.newVersion);
    return outcome;
}

// An update that reached the engine is one record in the user's history, written before the
// result is shown.
void SingleModemUpdate::RecordHistory(const Outcome& outcome, const SessionReport& report) {
    if (startedPort_.empty()) return;
    SessionEnd end{outcome.exitCode, outcome.outcome, outcome.message};
    SessionReport record = report;
    if (outcome.exitCode == kExitPassed) record.newVersion = outcome.softwareVersion;
    record.startMs = startedTick_;
    record.endMs = CurrentClock().TickMs();
    history_.Record(RunFactsOf(updated_, record, end, output_.LogPath()), output_);
}

int SingleModemUpdate::Finish(const Outcome& outcome) {
    if (worker_.joinable()) worker_.join();
    sink_.Flush();
    sinks_.RemoveAll();
    RecordHistory(outcome, report_);
    Report(output_, outcome);
    return outcome.exitCode;
}

void SingleModemUpdate::Leave(const Outcome& outcome) {
    // The engine is still at work on its thread: its trace goes on to the log until the process
    // ends. What the history keeps of it: the step it was at.
    sink_.Flush();
    SessionReport sofar;
    sofar.failedEngineStep = view_.Last();
    RecordHistory(outcome, sofar);
    Report(output_, outcome);
    std::fflush(nullptr);
    if (options_.firmwareDir.empty()) fennwick::RemovePayloadFolder();
    RemovePinnedFolder(pinnedFolder_);
    finder_.Release();
    RestoreConsole();  // std::_Exit runs no atexit handler: the console's code page and modes go back here
    std::_Exit(outcome.exitCode);
}

}  // namespace

int RunUpdate(const CliOptions& options, TerminalOutput& output) {
    // One update at a time, fennwick.exe included; held until this function returns or the
    // process ends, through every pause of the mode switches.
    const InstanceLock lock;
    if (std::optional<Outcome> refusal = UpdateLockRefusal(lock, ": two tools on one modem spoil the update. Nothing was done")) {
        Report(output, *refusal);
        return refusal->exitCode;
    }
    // Windows: the carried set is written below Program Files, which a console that is not
    // elevated may not do; said before anything reaches a port, not after the question.
    if (options.firmwareDir.empty() && !HasAdministratorRights()) {
        Report(output, {kExitNotDone, "not-elevated",
                        "fennwick-cli needs administrator rights to write the firmware it carries into "
                        "Program Files: open the console with \"Run as administrator\" and start it again "
                        "(or give --firmware a folder of your own). Nothing was done"});
        return kExitNotDone;
    }
    // Every port given on the command line must be a serial device now; nothing else is waited for.
    if (std::string error; !CheckGivenPorts(options, error)) {
        Report(output, {kExitPortOpen, "port-open", error});
        return kExitPortOpen;
    }
    // The system stays awake until the run ends, whatever its end (Windows; nothing elsewhere): an
    // idle sleep in the middle of a flash leaves a modem half-written.
    const PowerRequest keepAwake;
    // Several modems at once: one run under the same lock (cli_update_many.cpp).
    if (UpdatesSeveral(options)) return RunUpdateMany(options, output);
    return SingleModemUpdate(options, output).Run();
}

}  // namespace fennwick::cli
