// The update verb: the form's detection, version gate and update sequence through FormView, with
// the terminal as its controls.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "app/form/detection_loop.h"
#include "app/form/form_texts.h"
#include "app/form/form_view.h"
#include "app/core/front_end_sinks.h"
#include "app/cli/verbs/cli_update_many.h"
#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/output/cli_words.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/firmware_check.h"
#include "app/cli/modem_claim.h"
#include "app/cli/platform/modem_finder.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/run_history.h"
#include "app/cli/output/session_words.h"
#include "app/cli/verbs/silence_watch.h"
#include "app/cli/verbs/terminal_controls.h"
#include "app/cli/verbs/verb_run.h"
#include "app/form/update_controller.h"
#include "app/core/update_session.h"
#include "common/clock.h"
#include "common/private_folder.h"
#include "common/serial_line.h"
#include "engine/cancellation.h"
#include "engine/mode_switching.h"
#include "engine/modem_progress.h"
#include "engine/notifications.h"
#include "engine/serial_link.h"
#include "engine/update_report.h"
#include "engine/update_sequence.h"
#include "host/elevation.h"
#include "host/instance_lock.h"
#include "host/payload.h"
#include "host/power_request.h"
#include "host/port_discovery.h"
#include "host/process_guard.h"

namespace fennwick::cli {

namespace {

constexpr int kPinnedPortNumber = 1;
constexpr auto kMainLoopSlice = std::chrono::milliseconds(20);
constexpr uint32_t kHeartbeatMs = 1000;
// With --yes a second Ctrl-C within this time stops the update.
constexpr uint32_t kSecondInterruptMs = 5000;
// After the engine was asked to stop: how long it may take to end its run (its recovery returns the
// modem to normal mode: a mode switch of up to about 110 s when nothing cuts it short). When the
// stop left the port closed, the recovery looks for it for up to the come-back limit first, then
// spends a few short commands: the wait is that much longer when the limit is long.
constexpr uint32_t kCancelWaitMs = 120000;
constexpr uint32_t kRecoveryAfterSearchMs = 30000;

// Why the run is being ended before the engine returned by itself.
enum class Ending { kNone, kSilence, kPortGone, kInterrupt, kSignal };

// The longest pause after a mode switch before the engine looks for the modem's port (the one
// before productConfig.bin).
constexpr uint32_t kLongestSwitchPauseMs = 10000;

// The end of the process as the form would bring it about, recorded for the main thread; the host
// steps on the carried payload folder, or on nothing at all for a folder given with --firmware.
class CliProcessControl : public ProcessControl {
public:
    CliProcessControl(std::string userFolder, TerminalOutput& output)
        : userFolder_(std::move(userFolder)), output_(output) {}

    void EndProcess(int exitCode) override {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            formExitCode_ = exitCode;
        }
        changed_.notify_all();
    }
    bool RemovePayloadFolder() override {
        if (!userFolder_.empty()) return true;  // the user's own folder is never touched
        removed_ = fennwick::RemovePayloadFolder();
        return removed_;
    }
    bool StopConnectionManager() override { return StopProcessByName(kConnectionManagerName); }
    // The form's initial update prepares the payload folder (before any port is opened: a folder
    // that cannot be trusted ends the run before the modem hears anything) and writes the payload;
    // the CLI only notes that the set passed its check (RunUpdate checks it before the initial
    // update) and writes the carried set once a modem has passed the version check (ExtractForUpdate).
    bool PreparePayloadFolder() override {
        if (!userFolder_.empty()) return true;
        prepared_ = true;  // whatever it made is removed again by CleanUp
        return fennwick::PreparePayloadFolder();
    }
    void ExtractPayload() override { setOk_.store(true); }
    bool CheckPayload() override { return true; }
    // Writes the carried set into the prepared payload folder and checks what was written;
    // nothing for a folder of the user's. The run's result when the set is not in place.
    std::optional<VerbResult> ExtractForUpdate() {
        if (!userFolder_.empty()) return std::nullopt;
        if (!PreparePayloadFolder()) return PayloadFolderRefusal(PayloadFolder());  // prepared already: nothing more is done
        return WriteCarriedSet(output_, PayloadFolder());
    }
    std::string PayloadFolder() override { return userFolder_.empty() ? fennwick::PayloadFolder() : userFolder_; }

    bool Ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // Waits up to `slice` for the end; true when ended.
    bool WaitForEnd(std::chrono::milliseconds slice) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, slice, [this] { return ended_; });
    }
    bool FirmwareSetOk() const { return setOk_.load(); }
    // Removes what this program wrote and made of the payload folder (every level it made, each
    // while empty), after a run of any kind.
    void CleanUp() {
        if (prepared_ && !removed_) removed_ = fennwick::RemovePayloadFolder();
    }

private:
    const std::string userFolder_;
    TerminalOutput& output_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    int formExitCode_ = 0;
    bool prepared_ = false;
    bool removed_ = false;
    std::atomic<bool> setOk_{false};
};

using Outcome = VerbResult;

// The end of a run: one line for a passed run; for a failed one at most three: what failed, in
// which phase, and what to do now (with the log file's path when the engine ran).
void Report(TerminalOutput& output, Outcome result) {
    result.pointToLog = !result.phase.empty();
    ReportResult(output, result);
}

// Why a modem's version was refused. An empty one was asked for twice and never given (or the
// modem answered ERROR): a modem still starting up, which a new attempt may read.
std::string VersionRefusal(const std::string& version) {
    std::string words = VersionRefusalWords(version);
    if (version.empty())
        words += ". Wait a minute, then run fennwick-cli update again (unplug the modem and plug it in again if it stays so)";
    return words;
}


// The engine's steps on the form's channel as they begin: the last one, and whether the run reached
// download mode with an archive to send. Written on the engine's thread, read on the main thread.
class StepTracker : public EngineEvents {
public:
    TerminalOutput* output = nullptr;  // shows the step's phase
    void OnStep(const StepEvent& event) override {
        if (output != nullptr) output->Step(event);
        last_.store(event.step);
        if (ReachedDownloadMode(event.step)) reachedDownload_.store(true);
    }
    EngineStep Last() const { return last_.load(); }
    bool ReachedDownload() const { return reachedDownload_.load(); }

private:
    std::atomic<EngineStep> last_{EngineStep::kNone};
    std::atomic<bool> reachedDownload_{false};
};

// What to do after a run that ended early or failed, from what the engine got to: its recovery's
// state, the steps it announced and its report's rejected block.
std::string ModemStateAdvice(TerminalOutput& output, const StepTracker& steps) {
    std::string advice = AdviceWords(AdviceAfterFailure(LastRecoveryState(0), steps.ReachedDownload()), output.Lang());
    const UpdateReport engine = LastUpdateReport(0);
    return advice + RejectionLogWords(engine.rejectedBlock, engine.rejectionLogFile, output.Lang());
}


// The run's signals (verb_run.h): the handlers stay installed after the run.
std::atomic<int>& interrupts = RunInterrupts();
std::atomic<int>& termination = RunTermination();

// One update of one modem through the form's core: SetUp, then Wait (the form's detection, the
// start question and the engine's run, all watched from here), then the outcome of what the form
// did (Conclude). Every way out goes through Finish, or through Leave when the engine cannot be
// waited for any longer.
class SingleModemUpdate {
public:
    SingleModemUpdate(const CliOptions& options, TerminalOutput& output)
        : options_(options),
          output_(output),
          sink_(output),
          controls_(output, options.yes, StdinIsTerminal() && !options.json),
          process_(options.firmwareDir, output),
          watch_(static_cast<uint32_t>(options.silenceLimitS * 1000.0)) {}

    int Run() {
        if (std::optional<Outcome> early = SetUp()) return Finish(*early);
        if (std::optional<Outcome> ended = Wait()) return Finish(*ended);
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

    std::optional<Outcome> SetUp();
    // The part of the set-up that reaches no modem: the log file, the signals, the port given and
    // the firmware set.
    std::optional<Outcome> SetUpBeforeForm();
    void MakeServices();
    std::optional<Outcome> Wait();
    // One turn of Wait while the run is being ended; an outcome when it cannot wait any longer.
    void WaitForEngineToStop(bool& engineEnded);
    // One turn of Wait when the update button is on: the version gate, the question, the start.
    std::optional<Outcome> StartWhenReady(bool& started);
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
    Outcome Conclude();
    Outcome ConcludePassed(Outcome outcome);
    // The wait for the modem's port after the engine has returned, bounded by the come-back limit
    // and ended by a Ctrl-C, SIGTERM or SIGHUP (stoppedBy says which).
    struct ComeBack {
        bool cameBack = false;
        std::string port, version;
        std::string stoppedBy;
        int stoppedCode = kExitInterrupted;
    };
    ComeBack WaitForComeBack();
    // Ends the form's part: no more engine messages, the view gone (the engine has returned).
    void CloseForm();
    int Finish(const Outcome& outcome);
    // The same as Finish while the engine is still at work on its thread: leaves the process.
    [[noreturn]] void Leave(const Outcome& outcome);

    uint64_t Activity() const { return ModemProgress(0) + receiver_->Posts(); }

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
    TerminalControls controls_;
    CliProcessControl process_;
    CFennwickDoc document_;
    // The engine's result, and the phase the engine was in when it returned (written before the result).
    std::atomic<int> engineResult_{-1};
    std::string failedPhase_;
    DeviceServices services_;
    std::unique_ptr<FormView> view_;
    std::unique_ptr<TerminalReceiver> receiver_;
    // The engine's steps on channel 0, registered for the engine's run.
    StepTracker steps_;
    std::string startedPort_;  // the modem's port when the update started
    // The history's record of the update: what the modem was, and when the update started.
    HistoryWriter history_{"update", SetFingerprintFor(options_.firmwareDir)};
    std::string versionBefore_;
    int64_t startedAt_ = 0;
    uint32_t startedTick_ = 0;
    void RecordHistory(const Outcome& outcome);
    std::optional<uint32_t> portGoneSince_;  // tool's tick at which the modem's port was first seen gone
    // The modem's silence during the update: bytes read from it and the engine's messages.
    SilenceWatch watch_;
    EndingState ending_;
    uint32_t lastBeat_ = 0;
    int handledInterrupts_ = 0;
    // --yes: when the first Ctrl-C of the update was warned about. A person's second press is timed
    // on the real clock, whatever pace the tool's clock keeps.
    std::optional<std::chrono::steady_clock::time_point> warnedAt_;
};

std::optional<Outcome> SingleModemUpdate::SetUpBeforeForm() {
    // The engine's trace goes to a log file: the one given, or a new one in the state folder.
    if (std::optional<Outcome> refusal = OpenVerbLog(output_, options_.logFile, "update")) return refusal;

    InstallRunSignals();
    // A closed console window leaves the process about 5 s: the written payload goes first.
    if (options_.firmwareDir.empty()) SetConsoleCloseAction([] { fennwick::RemovePayloadFolder(); });
    WatchTerminalSize();
    ClearCancel(0);
    SetPortSearchLimit(0, ComeBackLimitMs(options_));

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
    return std::nullopt;
}

void SingleModemUpdate::MakeServices() {
    // The real services, with the port given on the command line, and nothing at all reaching the
    // modem while the firmware set has not passed its check. The engine's result is kept.
    services_ = SystemDeviceServices(document_);
    const DeviceServices base = services_;
    const int fixedPort = fixedPort_;
    CliProcessControl& process = process_;
    ModemFinder& finder = finder_;
    services_.findModemPort = [base, fixedPort, &process, &finder] {
        if (!process.FirmwareSetOk()) return 0;
        return fixedPort != 0 && !finder.FollowingUsb() ? fixedPort : base.findModemPort();
    };
    services_.findModemPortFallback = [base, fixedPort, &process, &finder](int& field) {
        if (!process.FirmwareSetOk()) return false;
        if (fixedPort != 0 && !finder.FollowingUsb()) {
            field = fixedPort;
            return fixedPort >= 3;
        }
        return base.findModemPortFallback(field);
    };
    const bool viaRegistry = FoundThroughRegistry(options_);
    ModemClaim& claim = claim_;
    services_.openProbePort = [base, &process, &claim, viaRegistry](int channel, int number, int baud) {
        if (!process.FirmwareSetOk()) return 0;
        if (number != 0 && !claim.Take(ModemPlace(number, viaRegistry))) return 0;  // another holds the modem
        return base.openProbePort(channel, number, baud);
    };
    services_.updateFirmware = [this, base, viaRegistry](int channel, const char* port, const char* list) {
        finder_.Lock();  // from here on the modem is followed, not searched for afresh
        if (CancelRequested(channel)) return 0;  // stopped before the engine began: nothing is sent
        // The modem found last is the one held (its place is the same unless it changed meanwhile).
        if (const int number = PortNumberFromName(port); number != 0 && !claim_.Take(ModemPlace(number, viaRegistry)))
            return 0;
        const int result = base.updateFirmware(channel, port, list);
        failedPhase_ = output_.WorkPhaseText();
        engineResult_.store(result);
        output_.FreezeBar();
        return result;
    };
}

std::optional<Outcome> SingleModemUpdate::SetUp() {
    if (std::optional<Outcome> early = SetUpBeforeForm()) return early;

    sinks_.SetTraceSink(&sink_);
    sinks_.SetPayloadMessages([this](const char* text) { output_.Message(kApplicationTitle, text); });
    if (!options_.port || !options_.port->devicePath.empty()) {
        if (!pinnedFolder_.empty()) controls_.SetPortAlias(kPinnedPortNumber, options_.port->devicePath);
    }
    // The port line says what "Modem ready on" says (a device node rather than its private COM number).
    controls_.SetPortLabel([this](int number) { return finder_.PortLabel(number); });
    MakeServices();
    view_ = std::make_unique<FormView>(document_, controls_, process_, services_);
    receiver_ = std::make_unique<TerminalReceiver>(output_, *view_);
    output_.SaidAlready(StatusWords(kSearchingText, output_.Lang()));  // Wait's own line says it
    if (!view_->InitialUpdate())
        return PayloadFolderRefusal(process_.PayloadFolder());
    sinks_.SetMessageReceiver(receiver_.get());
    steps_.output = &output_;
    SetChannelEvents(0, &steps_);
    controls_.ShowPortFromNowOn();
    return std::nullopt;
}

void SingleModemUpdate::BeginEnding(Ending why, const std::string& what) {
    ending_.why = why;
    ending_.what = what;
    ending_.step = steps_.Last();
    ending_.phase = output_.WorkPhaseText();
    ending_.start = CurrentClock().TickMs();
    lastBeat_ = 0;
    // A silent modem is not waited for again by the engine's recovery; after a stop it is.
    RequestCancel(0, why == Ending::kSilence ? CancelReason::kModemSilent : CancelReason::kStop);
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

void SingleModemUpdate::WaitForEngineToStop(bool& engineEnded) {
    // Wait for the engine, on the tool's clock and bounded.
    if (process_.Ended()) {
        engineEnded = true;
        return;
    }
    Clock& clock = CurrentClock();
    // A second Ctrl-C does not wait for the engine any longer.
    const bool hurried = interrupts.load() != handledInterrupts_;
    if (hurried || static_cast<uint32_t>(clock.TickMs() - ending_.start) >= CancelWaitMs()) {
        Outcome left{EndingCode(-1), EndingKind(),
                     ending_.what + (hurried ? std::string("; left without waiting for the engine (Ctrl-C again)")
                                             : "; the engine did not stop within " + std::to_string(CancelWaitMs() / 1000) + " s")};
        left.phase = ending_.phase;
        left.advice = ModemStateAdvice(output_, steps_);
        Leave(left);
    }
    const uint32_t waited = clock.TickMs() - ending_.start;
    if (waited / kHeartbeatMs != lastBeat_) {
        lastBeat_ = waited / kHeartbeatMs;
        output_.Stopping(waited / 1000, CancelWaitMs() / 1000);
    }
    clock.SleepMs(static_cast<uint32_t>(kMainLoopSlice.count()));
}

std::optional<Outcome> SingleModemUpdate::StartWhenReady(bool& started) {
    // The update thread's version gate, asked first here: the carried set is written only for a
    // modem that passes it. An empty version is no verdict: the update reads it again itself (a
    // second time after 1 s) and refuses the modem there when it stays empty.
    if (!document_.SoftwareVersion().empty() && !VersionAllowsUpdate(document_.SoftwareVersion())) {
        controls_.ShowMessage(MessageKind::kAttention, kVersionRefusedText);
        return Outcome{kExitVersionRefused, "version-refused", VersionRefusal(document_.SoftwareVersion())};
    }
    const std::string port = finder_.PortLabel(document_.PortNumber(0));
    // The port and the status on their own lines, the question below: the detection loop shows
    // the port only after its pause, which would put the line behind the waiting question.
    controls_.ShowPortNow(document_.PortNumber(0));
    output_.Line(output_.Pick("Modem ready on ", "Modem bereit an ") + EscapeControls(port) +
                 output_.Pick(" (software version ", " (Softwareversion ") + EscapeControls(document_.SoftwareVersion()) + ").");
    if (!controls_.Ask(output_.Pick("Start the update?", "Das Update starten?"), false, false)) {
        if (interrupts.load() != handledInterrupts_ || termination.load() != 0) return std::nullopt;
        return Outcome{kExitNotDone, "declined", "the update was not started"};
    }
    if (std::optional<Outcome> refusal = process_.ExtractForUpdate()) return refusal;
    startedPort_ = port;
    versionBefore_ = document_.SoftwareVersion();
    startedAt_ = UtcNowSeconds();
    startedTick_ = CurrentClock().TickMs();
    output_.Line(output_.Pick("Starting the update. It takes a few minutes; keep the modem plugged in.",
                              "Das Update beginnt. Es dauert einige Minuten; das Modem eingesteckt lassen."));
    output_.StartTiming();
    watch_.Start(CurrentClock().TickMs(), Activity());
    lastBeat_ = CurrentClock().TickMs();
    view_->OnUpdateCommand();
    if (!view_->Updater().Running(0) && document_.downloading[0].load() == 0) {
        return Outcome{kExitMissingFile, "missing-file",
                       std::string(kSelectFileText) + " (" + kModemArchiveName + " in " + process_.PayloadFolder() + ")"};
    }
    started = true;
    return std::nullopt;
}

std::optional<Outcome> SingleModemUpdate::Wait() {
    char waiting[160];
    std::snprintf(waiting, sizeof waiting, output_.Pick("Looking for the modem (up to %.0f s)...", "Suche das Modem (bis zu %.0f s)..."), options_.timeoutS);
    output_.Line(waiting);

    Clock& clock = CurrentClock();
    const uint32_t searchStart = clock.TickMs();
    const auto realStart = std::chrono::steady_clock::now();
    const auto limitMs = static_cast<uint64_t>(options_.timeoutS * 1000.0);
    bool started = false;

    const uint32_t limitS = watch_.LimitMs() / 1000;

    for (;;) {
        if (ending_.why != Ending::kNone) {
            bool engineEnded = false;
            WaitForEngineToStop(engineEnded);
            if (engineEnded) return std::nullopt;
            continue;
        }
        output_.Tick();
        if (claim_.Refused()) return Outcome{kExitAlreadyRunning, "already-running", claim_.Refusal()};
        if (process_.WaitForEnd(kMainLoopSlice)) return std::nullopt;
        const bool downloading = document_.downloading[0].load() != 0;
        if (const int signal = termination.load(); signal != 0) {
            ending_.signal = signal;
            const std::string what = SignalWords(signal);
            if (downloading) {
                BeginEnding(Ending::kSignal, what + " during the update");
                continue;
            }
            return StoppedResult(signal, "before the update started; nothing was sent");
        }
        if (interrupts.load() != handledInterrupts_) {
            handledInterrupts_ = interrupts.load();
            output_.FinishBar();
            if (downloading) {
                // With --yes nobody answers the question: the first Ctrl-C only warns, a second
                // one within a few seconds stops the update.
                const auto now = std::chrono::steady_clock::now();
                if (options_.yes &&
                    (!warnedAt_ || now - *warnedAt_ > std::chrono::milliseconds(kSecondInterruptMs))) {
                    warnedAt_ = now;
                    const std::string warning =
                        output_.Pick("Ctrl-C: stopping now may leave the modem in download mode. Press Ctrl-C again within ",
                                     "Strg-C: ein Abbruch jetzt kann das Modem im Download-Modus lassen. Zum Abbrechen Strg-C innerhalb von ") +
                        std::to_string(kSecondInterruptMs / 1000) +
                        output_.Pick(" s to stop the update.", " s erneut dr\xc3\xbc" "cken.");
                    output_.ResultLine(warning, false);
                    output_.Json(JsonLine().Text("type", "warning").Text("words", warning));
                    continue;
                }
                // The form's close question; Yes stops the engine instead of leaving it mid-step.
                const bool yes = controls_.AskYesNo(kCloseWhileDownloadingText);
                handledInterrupts_ = interrupts.load();
                if (termination.load() != 0) continue;  // a signal during the question is handled as such
                if (yes) BeginEnding(Ending::kInterrupt, "interrupted during the update");
                continue;
            }
            return StoppedResult(0, "before the update started");
        }
        if (started) {
            const uint32_t now = clock.TickMs();
            if (engineResult_.load() != -1) {
                // The engine has returned: no more waiting on the modem, the clock still moves.
                if (static_cast<uint32_t>(now - lastBeat_) >= kHeartbeatMs) {
                    lastBeat_ = now;
                    output_.Beat();
                }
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
            if (SerialPortPresent(document_.PortNumber(0))) {
                portGoneSince_.reset();
            } else if (!portGoneSince_) {
                portGoneSince_ = now;
            }
            if (watch_.LimitReached() && !portGoneSince_) {
                BeginEnding(Ending::kSilence, "the modem gave no sign of life for " + std::to_string(silentMs / 1000) +
                                                  " s (at \"" + output_.StatusText() + "\")");
            } else if (watch_.LimitReached() &&
                       static_cast<uint32_t>(now - *portGoneSince_) >= ComeBackLimitMs(options_) + kLongestSwitchPauseMs) {
                BeginEnding(Ending::kPortGone, "the modem's port went away (at \"" + output_.StatusText() +
                                                   "\") and did not come back within " +
                                                   std::to_string(ComeBackLimitMs(options_) / 1000) + " s");
            }
            continue;
        }
        if (controls_.UpdateEnabled()) {
            if (std::optional<Outcome> outcome = StartWhenReady(started)) return outcome;
            continue;
        }
        const uint64_t elapsedTool = static_cast<uint32_t>(clock.TickMs() - searchStart);
        const auto elapsedReal = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - realStart);
        if (elapsedTool >= limitMs || static_cast<uint64_t>(elapsedReal.count()) >= limitMs) {
            std::string message = "no modem answered within " + std::to_string(limitMs / 1000) + " s";
            if (fixedPort_ != 0) message += " on " + (pinnedFolder_.empty() ? PortText(fixedPort_) : options_.port->devicePath);
            std::string trouble = document_.ProbeOpenFailure(0);  // the last try's open, when it failed
            if (trouble.empty()) trouble = finder_.Trouble();
            if (!trouble.empty()) message += " (" + EscapeControls(trouble) + ")";
            return Outcome{kExitNoModem, "no-modem", message};
        }
    }
}

Outcome SingleModemUpdate::Conclude() {
    // The form ended the run: passed, failed or refused.
    CloseForm();
    sink_.Flush();
    if (claim_.Refused()) return Outcome{kExitAlreadyRunning, "already-running", claim_.Refusal()};
    const int engine = engineResult_.load();
    Outcome outcome;
    outcome.engineResult = engine;
    outcome.port = startedPort_;
    if (ending_.why != Ending::kNone && engine != kUpdatePassed) {
        // The engine's result is that of the step the stop cut short, not a cause of its own.
        outcome.exitCode = EndingCode(engine);
        outcome.outcome = EndingKind();
        outcome.message = ending_.what;
        if (engine != -1) outcome.message += StoppedModemWords(LastRecoveryState(0), output_.Lang(), ComeBackLimitMs(options_));
        outcome.phase = ending_.phase;
        outcome.advice = ModemStateAdvice(output_, steps_);
        return outcome;
    }
    if (engine == -1) {
        // A modem that left the bus while it was asked who it is gave no version: that is a lost port,
        // not a refusal of its software.
        if (controls_.AttentionShown() && document_.SoftwareVersion().empty() && !SerialPortPresent(document_.PortNumber(0)))
        {
            Outcome gone{kExitPortGone, "port-gone",
                         "the modem's port went away while the modem was asked for its identity; nothing was sent"};
            gone.advice = output_.Pick("Plug the modem in again, then run `fennwick-cli update` again.",
                                       "Das Modem wieder einstecken, dann `fennwick-cli update` erneut starten.");
            return gone;
        }
        if (controls_.AttentionShown()) return Outcome{kExitVersionRefused, "version-refused", VersionRefusal(document_.SoftwareVersion())};
        return Outcome{kExitNotDone, "ended", "the update ended before the engine ran"};
    }
    // A modem whose port went away during the run is given the come-back limit before the run names
    // its end: it may be on its way back (a modem leaves the bus at a mode switch). Back, the
    // engine's failure stands; not back, the lost port is what ended the run. A lost port that the
    // engine itself searched for has had that time already.
    if (engine != kUpdatePassed && engine != kUpdatePortLost && engine != kUpdatePortOpenFailed &&
        !SerialPortPresent(document_.PortNumber(0))) {
        const std::string phase = failedPhase_;
        const ComeBack back = WaitForComeBack();
        if (!back.cameBack) {
            outcome.exitCode = back.stoppedBy.empty() ? int(kExitPortGone) : back.stoppedCode;
            outcome.outcome = back.stoppedBy.empty() ? "port-gone" : "interrupted";
            outcome.message = "the modem's port went away (at \"" + phase + "\")" +
                              (back.stoppedBy.empty() ? " and did not come back within " +
                                                            std::to_string(ComeBackLimitMs(options_) / 1000) + " s"
                                                      : "; " + back.stoppedBy + " while waiting for it to come back");
            outcome.phase = phase;
            outcome.advice = ModemStateAdvice(output_, steps_);
            return outcome;
        }
    }
    if (engine != kUpdatePassed) {
        // The engine gives its transfer failure also when the modem refused AT%LOAD before any block
        // was sent; its report tells the two apart.
        SessionReport report;
        report.engineResult = engine;
        report.loadRefused = LastUpdateReport(0).loadRefused;
        report.result = ClassifyEngineResult(engine, report.loadRefused, false);
        outcome.exitCode = ExitCodeForReport(report);
        outcome.outcome = OutcomeName(report.result);
        outcome.message = EngineFailureWords(report.result, engine, output_.Lang(), ComeBackLimitMs(options_), false) +
                          LoadRefusedWords(report, output_.Lang());
        if (const std::string trouble = finder_.Trouble(); engine == kUpdatePortOpenFailed && !trouble.empty())
            outcome.message += ": " + EscapeControls(trouble);
        outcome.phase = failedPhase_;
        outcome.advice = engine == kUpdatePortOpenFailed
                             ? output_.Pick("Close any program that holds the port (or replug the modem), then run `fennwick-cli update` again.",
                                            "Programme schlie\xc3\x9f" "en, die den Anschluss belegen (oder das Modem neu einstecken), dann `fennwick-cli update` erneut starten.")
                             : ModemStateAdvice(output_, steps_);
        return outcome;
    }
    return ConcludePassed(outcome);
}

SingleModemUpdate::ComeBack SingleModemUpdate::WaitForComeBack() {
    output_.Phase(output_.Pick("waiting for the modem to come back", "Warten, bis das Modem zur\xc3\xbc" "ckkommt"));
    ComeBack result;
    // The search runs on its own thread; the bar's clock ticks here meanwhile, and Ctrl-C, SIGTERM
    // or SIGHUP ends the wait.
    std::atomic<bool> stop{false};
    // The port may have moved; a pinned port is kept.
    FunctionModemPorts ports([fixedPort = fixedPort_] {
        const int number = FindModemPort();
        return number != 0 ? number : fixedPort;
    });
    auto back = std::async(std::launch::async, [&] {
        const ComeBackRead read = fennwick::WaitForComeBack(ports, ComeBackLimitMs(options_), [&stop] { return stop.load(); });
        result.port = ModemPortName(read.portNumber);
        result.version = read.read.identity.softwareVersion;
        return read.portNumber != 0;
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
    // The firmware is in place: a signal during the wait leaves nothing half done.
    const uint32_t limitMs = ComeBackLimitMs(options_);
    const ComeBack back = WaitForComeBack();
    const bool cameBack = back.cameBack;
    const std::string& port = back.port;
    const std::string& version = back.version;
    if (!cameBack && !back.stoppedBy.empty()) {
        outcome.exitCode = back.stoppedCode;
        outcome.outcome = "interrupted";
        outcome.message = "the update passed; " + back.stoppedBy + " while waiting for the modem to come back";
        outcome.advice = output_.Pick("The modem holds the new firmware; it shows up again once it has restarted (replug it if it does not).",
                                      "Das Modem hat die neue Firmware; es meldet sich nach seinem Neustart wieder (sonst neu einstecken).");
        return outcome;
    }
    if (!cameBack) {
        outcome.exitCode = kExitPortGone;
        outcome.outcome = "not-back";
        outcome.message = "the update passed, but the modem did not come back within " +
                          std::to_string(limitMs / 1000) + " s";
        return outcome;
    }
    outcome.exitCode = kExitPassed;
    outcome.outcome = "passed";
    outcome.port = (!pinnedFolder_.empty()) ? options_.port->devicePath : finder_.PortLabel(port);
    outcome.softwareVersion = version;
    outcome.message = MessageWords("Congratulation", controls_.CongratulationText(), output_.Lang()) +
                      output_.Pick("; the modem is back on ", "; das Modem ist wieder da an ") + EscapeControls(outcome.port) +
                      output_.Pick(" with software version ", " mit der Softwareversion ") + EscapeControls(version);
    return outcome;
}

void SingleModemUpdate::CloseForm() {
    sinks_.SetMessageReceiver(nullptr);
    SetChannelEvents(0, nullptr);
    if (view_) {
        if (!process_.Ended()) view_->OnDestroyWindow();
        view_.reset();
    }
}

// An update that reached the engine is one record in the user's history, written before the
// result is shown.
void SingleModemUpdate::RecordHistory(const Outcome& outcome) {
    if (startedPort_.empty()) return;
    const UpdateReport engine = LastUpdateReport(0);
    ModemRunFacts facts;
    facts.port = startedPort_;
    facts.place = claim_.HeldPlace();
    facts.imei = document_.ImeiText();
    facts.versionBefore = versionBefore_;
    if (outcome.exitCode == kExitPassed) facts.versionAfter = outcome.softwareVersion;
    facts.outcome = outcome.outcome;
    facts.exitCode = outcome.exitCode;
    facts.failedStep = FailedStepOf(outcome.exitCode, engine.failedStep, engineResult_.load() == kUpdatePassed);
    facts.rejectedBlocks = engine.rejections;
    facts.logFile = output_.LogPath();
    facts.startSeconds = startedAt_;
    facts.endSeconds = UtcNowSeconds();
    facts.durationMs = static_cast<uint32_t>(CurrentClock().TickMs() - startedTick_);
    history_.Record(facts, output_);
}

int SingleModemUpdate::Finish(const Outcome& outcome) {
    CloseForm();
    process_.CleanUp();
    sink_.Flush();
    sinks_.RemoveAll();
    RecordHistory(outcome);
    Report(output_, outcome);
    return outcome.exitCode;
}

void SingleModemUpdate::Leave(const Outcome& outcome) {
    // The engine is still at work on its thread: its messages stop, its trace goes on to the log
    // until the process ends; the view is left to it.
    sinks_.SetMessageReceiver(nullptr);
    process_.CleanUp();
    sink_.Flush();
    RecordHistory(outcome);
    Report(output_, outcome);
    std::fflush(nullptr);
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
