// fennwick-cli station: every modem plugged in is updated (app/station.h), until the user stops it.
// The modems' places come from a watcher (host/modem_places.h): the registry's instances where a
// registry is read (Windows; Linux with FENNWICK_REGISTRY, the simulated modems), else the USB ttys
// that a udev monitor reports. The station runs on the engine's sixteen channels: the form's
// channel 0 is free here, since the form never runs inside fennwick-cli.
#include "app/cli/verbs/cli_station.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/firmware_check.h"
#include "app/cli/output/log_file.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/run_history.h"
#include "app/cli/output/row_phase.h"
#include "app/cli/output/session_words.h"
#include "app/cli/verbs/verb_run.h"
#include "app/core/update_rules.h"
#include "app/core/update_session.h"
#include "common/clock.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/update_sequence.h"
#include "host/instance_lock.h"
#include "host/modem_locator.h"
#include "host/modem_places.h"
#include "host/payload.h"
#include "host/port_discovery.h"
#include "host/power_request.h"

namespace fennwick::cli {

// A passed entry counts wherever it stands in the history: entries are not weighed by age, so a
// later failed run of the same IMEI does not take it out. Repeated passes fold into one element of
// the set.
std::set<std::string> CurrentImeis(const std::vector<HistoryEntry>& entries, const std::string& fingerprint) {
    std::set<std::string> imeis;
    // Without this, an empty fingerprint would match records whose firmwareSet is empty too, and
    // their modems would be taken for current.
    if (fingerprint.empty()) return imeis;
    for (const HistoryEntry& entry : entries) {
        const HistoryRecord& r = entry.record;
        if (r.result == "passed" && r.exitCode == 0 && r.firmwareSet == fingerprint && !r.imei.empty())
            imeis.insert(r.imei);
    }
    return imeis;
}

// Words for people, in the language of the run. The switch has no default, so a compiler that
// warns about unhandled enumerators can point at a state added without words; the empty string
// after it covers values outside the enum.
std::string PlaceStateWords(PlaceState state, Language language) {
    switch (state) {
    case PlaceState::kEmpty: return Pick(language, "empty", "leer");
    case PlaceState::kIdentifying: return Pick(language, "asking who it is", "fragt, wer es ist");
    case PlaceState::kWaiting: return Pick(language, "waiting for its turn", "wartet, bis es dran ist");
    case PlaceState::kUpdating: return Pick(language, "updating", "wird erneuert");
    case PlaceState::kComingBack: return Pick(language, "waiting for it to come back", "wartet auf seine R\u00fcckkehr");
    case PlaceState::kPassed: return Pick(language, "done, unplug", "fertig, abziehen");
    case PlaceState::kFailed: return Pick(language, "FAILED", "FEHLGESCHLAGEN");
    case PlaceState::kRefused: return Pick(language, "refused", "abgelehnt");
    case PlaceState::kCurrent: return Pick(language, "already current", "schon aktuell");
    case PlaceState::kNotStarted: return Pick(language, "not started", "nicht begonnen");
    }
    return "";
}

// Unlike PlaceStateWords these names do not depend on the language, so a program reading the JSON
// can compare them. Changing one changes the output format.
const char* PlaceStateName(PlaceState state) {
    switch (state) {
    case PlaceState::kEmpty: return "empty";
    case PlaceState::kIdentifying: return "identifying";
    case PlaceState::kWaiting: return "waiting";
    case PlaceState::kUpdating: return "updating";
    case PlaceState::kComingBack: return "coming-back";
    case PlaceState::kPassed: return "passed";
    case PlaceState::kFailed: return "failed";
    case PlaceState::kRefused: return "refused";
    case PlaceState::kCurrent: return "already-current";
    case PlaceState::kNotStarted: return "not-started";
    }
    return "";
}

// Only a count of exactly 1 takes the singular. The letters offered differ by language (j/n or
// y/n), but the reading thread in RunStation takes both y and j as yes, whichever question was
// shown.
std::string StopQuestion(int running, Language language) {
    const std::string count = std::to_string(running);
    if (language == Language::kGerman)
        return count + (running == 1 ? " Update l\u00e4uft" : " Updates laufen") +
               "; Anhalten setzt jedes Modem in den Normalmodus zur\u00fcck. Anhalten? [j/n] ";
    return count + (running == 1 ? " update is running" : " updates are running") +
           "; stopping returns each modem to normal mode. Stop them? [y/n] ";
}

// The signal's code replaces a failure's code, never a 0: with no failures and a signal of 15 the
// result is still 0, since nothing went wrong. With no signal the failures are folded pairwise
// through CombineExitCodes, starting from 0.
int StationExitCode(const std::vector<int>& failures, int stoppedBySignal) {
    int code = 0;
    for (int failure : failures) code = CombineExitCodes(code, failure);
    if (code != 0 && stoppedBySignal != 0) return ExitCodeForSignal(stoppedBySignal);
    return code;
}

namespace {

// Windows finds modems in its registry only; Linux through udev unless a registry file is given.
#ifdef _WIN32
constexpr bool kRegistryOnly = true;
#else
constexpr bool kRegistryOnly = false;
#endif

// One character of the bar stands for 5 percent.
constexpr int kBarWidth = 20;
// Has to agree with the %-30s column in DrawLocked: FitPhase gets this width, and a different one
// would push the bar out of line.
constexpr size_t kStepColumn = 30;
constexpr int kLookMs = 1000;  // the longest wait for a change before the rows are drawn again

// Minutes are not folded into hours: 754000 ms gives 12:34, and 3725000 ms gives 62:05. The
// longest uint32_t time, 71582:47, fits the buffer.
std::string Elapsed(uint32_t ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%u:%02u", ms / 60000, (ms / 1000) % 60);
    return text;
}

// The words of a finished place's result: the report's, or the refusal's as update words it.
std::string ResultWords(const PlaceView& view, Language language, uint32_t comeBackLimitMs) {
    // The refusal is looked at first, because a refused place may have no report. An empty return
    // means there is nothing to add to the state's own words; OnPlace tests for that before it
    // appends a colon.
    if (view.state == PlaceState::kRefused && view.refusal) {
        if (view.refusal->reason == RefusalReason::kNoAnswer) return Pick(language, "no modem answered with its IMEI", "kein Modem antwortete mit seiner IMEI");
        // A modem that reported no version has none to name.
        return VersionRefusalWords(view.refusal->reason == RefusalReason::kNoVersion ? std::string()
                                                                                     : view.identity.softwareVersion);
    }
    if (view.report && (view.state == PlaceState::kFailed || view.state == PlaceState::kPassed))
        return ReportWords(*view.report, language, comeBackLimitMs);
    return "";
}

// What the user sees. A terminal: one row per place, redrawn in place, and a footer; piped, one
// line per change of a place's state or of the step its update is at; --json, one object per
// change. The step is shown as update --all shows it (RowPhase), a failed update ends on the phase
// it failed at.
class StationDisplay : public StationObserver {
public:
    StationDisplay(TerminalOutput& output, uint32_t comeBackLimitMs)
        : output_(output), comeBackLimitMs_(comeBackLimitMs), startTick_(CurrentClock().TickMs()) {}

    // A negative progress marks a step that carries words but no percentage, so it goes to
    // OnStatus. Nothing is printed here: the step becomes visible with the next OnPlace or Tick.
    void OnStep(const std::string& place, const SessionStep& step) override {
        std::lock_guard lock(mutex_);
        if (step.progress < 0)
            phases_[place].OnStatus(step);
        else
            phases_[place].OnProgress(step);
    }
    void OnEngineStep(const std::string& place, const SessionStep& step) override {
        std::lock_guard lock(mutex_);
        phases_[place].OnEngineStep(step, output_.Lang());
    }

    // Works by comparing the new view with the stored one: first the phase is brought up to date,
    // then the totals, then the words to show, and last one of the three output forms is chosen.
    // The order matters, since StepLocked reads what the phase steps have just set.
    void OnPlace(const PlaceView& view) override {
        std::lock_guard lock(mutex_);
        auto [it, added] = rows_.emplace(view.place, view);
        // A copy, taken before the stored row is overwritten two lines on. A place seen for the
        // first time is compared with a default PlaceView.
        const PlaceView before = added ? PlaceView{} : it->second;
        if (added) order_.push_back(view.place);
        it->second = view;
        // The step events came before this change: the words shown last are kept.
        const std::string shownBefore = added ? std::string() : shown_[view.place];
        // The reference stays good although StepLocked looks the same key up again, since a
        // std::map does not move its elements.
        RowPhase& phase = phases_[view.place];
        std::string endedAt;
        // The next modem at this place must not inherit the progress and end words of the one
        // before. Only the change into kIdentifying resets, so repeated reports of that state keep
        // what the phase has gathered.
        if (view.state == PlaceState::kIdentifying && before.state != PlaceState::kIdentifying) phase = RowPhase{};
        if (view.state == PlaceState::kComingBack && before.state != PlaceState::kComingBack)
            phase.OnWaiting(PlaceStateWords(PlaceState::kComingBack, output_.Lang()));
        // The totals move only on the step from busy to not busy, so a place that reports its
        // finished state again, for a port change or an unplugging, is not counted twice. The exit
        // codes kept here are what StationExitCode later combines.
        if (PlaceBusy(before.state) && !PlaceBusy(view.state)) {
            switch (view.state) {
            case PlaceState::kPassed: ++passed_; break;
            case PlaceState::kFailed: ++failed_; failures_.push_back(ExitCodeForReport(*view.report)); break;
            case PlaceState::kRefused: ++refused_; break;
            case PlaceState::kCurrent: ++current_; break;
            default: break;
            }
            if (view.report && (view.state == PlaceState::kPassed || view.state == PlaceState::kFailed)) {
                const ResultClass result = view.report->result;
                // The phase the update ended in is asked for before End is handed the outcome.
                // JSON passes it on as ended_at for failed places only.
                endedAt = phase.EndPhase(*view.report);
                phase.End(*view.report, view.state == PlaceState::kPassed ? "passed" : OutcomeName(result),
                          result == ResultClass::kStopped, output_.Lang());
            }
        }
        const std::string shown = StepLocked(view);
        shown_[view.place] = shown;
        const bool stateChanged = added || before.state != view.state;
        const bool stepChanged = shown != shownBefore;
        // Progress, port and IMEI count as changes for JSON only. Piped text looks at the state
        // and the step instead, so going from 41 to 42 percent gives a JSON object but no text
        // line, unless the step's words change with it.
        const bool changed = stateChanged || stepChanged || before.progress != view.progress ||
                             before.port != view.port || before.identity.imei != view.identity.imei;
        if (output_.Mode().json) {
            if (!changed) return;
            JsonLine line;
            line.Text("type", "place").Text("place", view.place).Text("port", view.port)
                .Text("imei", view.identity.imei).Text("state", PlaceStateName(view.state))
                .Bool("present", view.present).Number("progress", view.progress).Number("channel", view.channel);
            // Left out until the phase has words of its own, since shown would then only repeat
            // the state in the user's language.
            if (PlaceBusy(view.state) && !phase.Shown().empty()) line.Text("step", shown);
            if (!endedAt.empty() && view.state == PlaceState::kFailed) line.Text("ended_at", endedAt);
            if (!PlaceBusy(view.state) && view.state != PlaceState::kEmpty) {
                // With a report, the report decides. A refused place without one gets the version
                // code or, for the other reasons, the code for no modem. What remains, such as
                // already-current or not-started, is 0.
                const int code = view.report ? ExitCodeForReport(*view.report)
                                 : view.state == PlaceState::kRefused
                                     ? (view.refusal && view.refusal->reason == RefusalReason::kVersionRefused ? int(kExitVersionRefused) : int(kExitNoModem))
                                     : 0;
                line.Number("exit_code", code).Text("message", ResultWords(view, output_.Lang(), comeBackLimitMs_));
                if (!view.identity.softwareVersion.empty()) line.Text("old_version", view.identity.softwareVersion);
                if (view.report && !view.report->newVersion.empty()) line.Text("new_version", view.report->newVersion);
            }
            output_.Json(line);
        } else if (output_.Mode().terminal) {
            // While paused the row has still been stored above, so the first drawing after the
            // question shows all that happened meanwhile.
            if (!paused_) DrawLocked();
        } else if (stateChanged || (stepChanged && PlaceBusy(view.state))) {
            // Place, port and IMEI come from outside the program, so control characters in them
            // are escaped before they reach the output.
            std::string text = EscapeControls(view.place) + "  " + EscapeControls(view.port) + "  [" +
                               EscapeControls(view.identity.imei) + "]  " + shown;
            const std::string words = ResultWords(view, output_.Lang(), comeBackLimitMs_);
            // A passed place already says "done, unplug"; only other results need their reason
            // spelled out.
            if (!words.empty() && view.state != PlaceState::kPassed) text += ": " + words;
            output_.Line(text);
        }
    }

    // Moves the elapsed times and the hourly rate on when no event comes. RunStation calls it on
    // each turn of its loop and while the sessions are winding down; piped and JSON output ignore
    // it.
    void Tick() {
        std::lock_guard lock(mutex_);
        if (output_.Mode().terminal && !output_.Mode().json && !paused_) DrawLocked();
    }
    // The rows are not drawn while a question is on the screen.
    void Pause(bool paused) {
        std::lock_guard lock(mutex_);
        paused_ = paused;
        // Forgets the last picture on pausing and on resuming, so the next drawing starts below
        // the question. Otherwise the cursor would go up by a stale count and overwrite the
        // question or lines above it.
        drawn_ = 0;
    }
    // Gives back a copy, so the caller can go through it without holding the lock.
    std::vector<int> Failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    std::string Footer() {
        std::lock_guard lock(mutex_);
        return FooterLocked();
    }

private:
    // What a place's row says it is at: a running session's step (its state's words until the
    // engine's first step), "FAILED at <phase>" for a failed update, else its state's words.
    std::string StepLocked(const PlaceView& view) {
        // StepLocked, FooterLocked and DrawLocked expect the caller to hold mutex_. It is a plain
        // std::mutex, so locking again here would hang or worse.
        const RowPhase& phase = phases_[view.place];
        if (PlaceBusy(view.state)) {
            const std::string shown = phase.Shown();
            return shown.empty() ? PlaceStateWords(view.state, output_.Lang()) : shown;
        }
        if (view.state == PlaceState::kFailed && !phase.endWords.empty()) return phase.endWords;
        return PlaceStateWords(view.state, output_.Lang());
    }

    std::string FooterLocked() const {
        // Unsigned subtraction, so the difference stays right when the tick counter wraps once
        // between the two readings.
        const uint32_t elapsed = CurrentClock().TickMs() - startTick_;
        char line[256];
        // Only passed and failed modems enter the rate: refused and already current ones are
        // counted but took no update. Both format strings need the same arguments in the same
        // order.
        std::snprintf(line, sizeof line, output_.Pick("passed %d  failed %d  refused %d  already current %d  %.1f modems/hour",
                                                      "bestanden %d  fehlgeschlagen %d  abgelehnt %d  schon aktuell %d  %.1f Modems/Stunde"),
                      passed_, failed_, refused_, current_, ModemsPerHour(passed_ + failed_, elapsed));
        return line;
    }
    void DrawLocked() {
        std::string text;
        // Moves the cursor up over the last picture. With three places the picture has four lines,
        // so this becomes ESC[4A, and each line is then cleared and written anew.
        if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
        const uint32_t now = CurrentClock().TickMs();
        for (const std::string& name : order_) {
            const PlaceView& v = rows_.at(name);
            // The progress its update's work reached: the engine's closing value is not the work's.
            const int progress = phases_[name].workProgress;
            // Rounds down: 55 percent gives 11 marks and 9 dots, 99 percent gives 19 marks, and
            // only 100 fills the bar. Progress has to lie within 0 to 100, since both lengths
            // below are made from it.
            const int filled = progress * kBarWidth / 100;
            // A startTick of 0 means no update has begun here, which shows as 0:00. A busy place
            // counts on to now; a finished one stands still at endTick.
            const uint32_t elapsed = v.startTick == 0 ? 0 : (PlaceBusy(v.state) ? now : v.endTick) - v.startTick;
            const std::string words = FitPhase(StepLocked(v), kStepColumn);
            std::string result = PlaceBusy(v.state) ? "" : ResultWords(v, output_.Lang(), comeBackLimitMs_);
            char line[640];
            // The precisions (.20, .14, .60) cut long text so that a row stays on one line. A
            // wrapped row would take two lines on the screen while drawn_ counts one, and the next
            // drawing would start too low.
            std::snprintf(line, sizeof line, "\r\x1b[2K%-20.20s %-14.14s %-15s %-30s [%s%s] %3d%% %6s %-.60s\n",
                          EscapeControls(v.place).c_str(), EscapeControls(v.port).c_str(),
                          EscapeControls(v.identity.imei).c_str(), words.c_str(), std::string(filled, '#').c_str(),
                          std::string(kBarWidth - filled, '.').c_str(), progress, Elapsed(elapsed).c_str(),
                          v.state == PlaceState::kPassed ? "" : result.c_str());
            text += line;
        }
        text += "\r\x1b[2K" + FooterLocked() + "\n";
        // The rows and the footer. When a place joins, the next drawing goes up by the old count
        // and writes one line more, so the block grows downwards.
        drawn_ = int(order_.size()) + 1;
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    TerminalOutput& output_;
    const uint32_t comeBackLimitMs_;
    const uint32_t startTick_;
    // Guards the members declared below it. Session callbacks and RunStation's loop both come
    // through the public methods, and each of those takes it once.
    std::mutex mutex_;
    std::map<std::string, PlaceView> rows_;
    std::map<std::string, RowPhase> phases_;
    std::map<std::string, std::string> shown_;  // what each row said at its last change
    // The places in the order they were first seen. rows_ is sorted by name, so drawing from it
    // would shift rows when a new place appears. A place is not taken out again, and keeps its row
    // when empty.
    std::vector<std::string> order_;
    int passed_ = 0, failed_ = 0, refused_ = 0, current_ = 0;
    std::vector<int> failures_;
    // Lines of the last picture still to be overwritten; 0 when there is none to go back to.
    int drawn_ = 0;
    bool paused_ = false;
};

// Every session's trace, each line headed by its place, into one log file (--log, else a new file
// in the state folder). Lines of several sessions are kept whole.
class StationTrace {
public:
    // verbose: each line also goes to standard error as it comes.
    bool Open(const CliOptions& options, std::string& error) {
        // With --json the trace is not copied to standard error, even when --verbose is given.
        verbose_ = options.verbose && !options.json;
        open_ = options.logFile.empty() ? file_.CreateInStateFolder(LogFileName("station"), error)
                                        : file_.OpenNamed(options.logFile, error);
        return open_;
    }
    // Engine output arrives in pieces of any length, so each place collects its own until a
    // newline completes a line. After "ab" and then "c\nd", one line "[place] abc" goes out and
    // "d" stays pending. The lock covers the whole step, so lines of two places do not mix.
    void Write(const std::string& place, std::string_view bytes) {
        std::lock_guard lock(mutex_);
        std::string& pending = pending_[place];
        pending.append(bytes);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = "[" + EscapeControls(place) + "] " + EscapeEngineTrace(pending.substr(0, end + 1));
            if (open_) file_.Write(line.data(), line.size());
            if (verbose_) std::fputs(line.c_str(), stderr);
            pending.erase(0, end + 1);
        }
    }
    void Close() {
        std::lock_guard lock(mutex_);
        if (open_) file_.Close();
    }
    std::string Path() const { return file_.Removed() ? std::string() : file_.Path(); }

private:
    std::mutex mutex_;
    LogFile file_;
    bool open_ = false, verbose_ = false;
    std::map<std::string, std::string> pending_;
};

// Gives a session's log a place name, since the sink interface carries none. Holds the trace by
// reference, so the trace has to outlive it; in RunStation it is declared first and therefore
// destroyed last.
class PlaceTrace : public LogSink {
public:
    PlaceTrace(StationTrace& trace, std::string place) : trace_(trace), place_(std::move(place)) {}
    void Write(LogStream, const char* bytes, size_t count) override { trace_.Write(place_, std::string_view(bytes, count)); }
    const std::string& Place() const { return place_; }

private:
    StationTrace& trace_;
    std::string place_;
};

// USB places reached as COM numbers of this process (the engine reopens a port by the name it
// found; COM<n> leads to the modem's tty at each open), one number per place for the run.
class UsbPlaces {
public:
    explicit UsbPlaces(std::vector<UsbId> ids) : ids_(std::move(ids)) {}
    ~UsbPlaces() {
        for (const auto& [place, number] : numbers_) StopReachingAsPortNumber(number, false);
    }
    // Finds the tty of interface 0 at this USB path, lets a locator follow the modem from that
    // node, and ties the place's number to the locator. The ports handed back ask the locator at
    // each call, so they follow a modem whose tty changes.
    std::shared_ptr<ModemPorts> PortsAt(const std::string& place) {
        // "USB 1-4.2" becomes "1-4.2", the form ListUsbTtys reports; a place without the prefix is
        // used as it is.
        const std::string usbPath = place.rfind("USB ", 0) == 0 ? place.substr(4) : place;
        std::string node;
        for (const UsbTtyCandidate& tty : ListUsbTtys())
            if (tty.usbPath == usbPath && tty.interfaceNumber == 0) node = tty.devNode;
        LocatorParts parts;
        parts.ids = ids_;
        parts.listUsb = [] { return ListUsbTtys(); };
        auto locator = std::make_shared<ModemLocator>(std::move(parts));
        // No tty there, or one the locator cannot follow: the caller still gets an object rather
        // than a null pointer, and no number is used up.
        if (node.empty() || !locator->FollowNode(node)) return std::make_shared<FunctionModemPorts>(nullptr);
        int number;
        {
            std::lock_guard lock(mutex_);
            // emplace leaves a known place's number alone: the first place gets 40, the second 41,
            // and the first, plugged in again, 40 once more. The old link is then dropped before
            // the number is tied to the new locator.
            auto [it, added] = numbers_.emplace(place, next_);
            if (added) ++next_;
            else StopReachingAsPortNumber(it->second, false);
            number = it->second;
            ReachAsPortNumber(number, locator, false);
        }
        // The lambdas share ownership of the locator, so it lives as long as these ports do. While
        // the locator finds nothing they answer 0 and an empty name.
        return std::make_shared<FunctionModemPorts>(
            [locator, number] { return locator->Find().empty() ? 0 : number; },
            [locator, number] { return locator->Find().empty() ? std::string() : ModemPortName(number); });
    }

private:
    std::vector<UsbId> ids_;
    std::mutex mutex_;
    std::map<std::string, int> numbers_;
    int next_ = 40;
};

}  // namespace

// Runs in three stretches: take the lock, the watcher and the firmware set, each of which can end
// the run before a modem is touched; build the setup whose callbacks tie the station to history,
// trace and ports; then loop on place changes and signals until a reason to stop comes. The locals
// the callbacks capture by reference are declared outside the station's block, so they outlive its
// threads.
int RunStation(const CliOptions& options, TerminalOutput& output) {
    // The update lock for the whole run: a separate update or probe meanwhile is refused.
    const InstanceLock lock;
    if (std::optional<VerbResult> refusal = UpdateLockRefusal(lock, ": two tools on one modem spoil the update. Nothing was done")) {
        ReportResult(output, *refusal);
        return refusal->exitCode;
    }
    const PowerRequest keepAwake;
    InstallRunSignals();
    // The two are read differently: interrupts is a running count, compared with the last value
    // seen, while termination holds a signal number, with 0 for none.
    std::atomic<int>& interrupts = RunInterrupts();
    std::atomic<int>& termination = RunTermination();

    // Where the modems are seen: a registry (Windows; the simulated modems' file on Linux), else udev.
    const char* registryGiven = std::getenv("FENNWICK_REGISTRY");
    // A variable that is set but empty counts as not given, so udev is used.
    const bool viaRegistry = kRegistryOnly || (registryGiven && *registryGiven);
    std::unique_ptr<PlaceWatcher> watcher;
    const std::vector<UsbId> ids = ModemIds(options.usbIds);
    if (viaRegistry) {
        watcher = MakeRegistryPlaceWatcher();
    } else {
        std::string error;
        watcher = MakeUdevPlaceWatcher(ids, error);
        if (!watcher) {
            ReportResult(output, {kExitNotDone, "no-watch", "modems cannot be watched for: " + error + "; nothing was done"});
            return kExitNotDone;
        }
    }

    // The firmware set, written and checked once for the whole run.
    const bool carried = options.firmwareDir.empty();
    // Set before Prepare, so the close action is in place by the time the folder is written. With
    // a firmware folder given by the user no action is set, and that folder is not removed by it.
    if (carried) SetConsoleCloseAction([] { fennwick::RemovePayloadFolder(); });
    RunPayloadFolder payloadFolder(carried);
    if (const std::optional<VerbResult> refusal = payloadFolder.Prepare()) return ReportResult(output, *refusal);
    const std::string folder = carried ? PayloadFolder() : options.firmwareDir;
    if (const std::optional<VerbResult> refusal = ReadyFirmwareSet(output, carried, folder)) return ReportResult(output, *refusal);
    const std::string fileList = PayloadFileList(folder);

    // The IMEIs the history says carry this set, and those that pass during the run.
    const HistoryWriter history("station", SetFingerprintFor(options.firmwareDir));
    // Guards current, which the finished callback adds to while currentInHistory looks things up
    // for other places.
    std::mutex currentMutex;
    std::set<std::string> current;
    {
        HistoryReader reader;
        std::string error;
        // An unreadable history is reported but does not end the run. The set then holds only what
        // was read so far, so a modem that is already current may be updated again.
        if (ReadHistoryFile("", [&reader](std::string_view bytes) { reader.Feed(bytes); }, error) == HistoryRead::kFailed)
            output.Error("fennwick-cli: " + std::string(output.Pick("the update history could not be read: ", "der Verlauf konnte nicht gelesen werden: ")) + error);
        reader.End();
        current = CurrentImeis(reader.Entries(), history.Fingerprint());
    }

    StationTrace trace;
    std::string traceError;
    const bool traced = trace.Open(options, traceError);
    if (!traced) output.Error("fennwick-cli: " + std::string(output.Pick("no trace is kept: ", "kein Protokoll: ")) + traceError);
    std::mutex sinksMutex;
    // Held by pointer because sessions keep the raw address of their sink: the vector may move its
    // elements as it grows, but the sinks themselves stay put.
    std::vector<std::unique_ptr<PlaceTrace>> sinks;

    UsbPlaces usbPlaces(ids);
    const uint32_t comeBackLimitMs = ComeBackLimitMs(options);
    StationDisplay display(output, comeBackLimitMs);
    StationSetup setup;
    setup.firstChannel = 0;
    setup.channelCount = kChannelCount;
    setup.again = options.again;
    setup.session.fileList = fileList;
    setup.session.comeBackLimitMs = comeBackLimitMs;
    setup.portsAt = [&](const std::string& place) -> std::shared_ptr<ModemPorts> {
        if (!viaRegistry) return usbPlaces.PortsAt(place);
        // Both lambdas list the instances anew at each call instead of remembering a number, so a
        // modem that returns under another port is still found by its place. 0 and an empty name
        // mean none is there now.
        return std::make_shared<FunctionModemPorts>(
            [place] { return PortAtLocation(ListModemInstances(), place); },
            [place] {
                const int number = PortAtLocation(ListModemInstances(), place);
                return number != 0 ? ModemPortName(number) : std::string();
            });
    };
    setup.currentInHistory = [&](const std::string& imei) {
        std::lock_guard guard(currentMutex);
        return current.count(imei) != 0;
    };
    setup.trace = [&](const std::string& place, int) -> LogSink* {
        // No sink when neither the file nor standard error would get the lines. With --verbose a
        // trace that could not be opened still needs one, for standard error.
        if (!traced && !(options.verbose && !options.json)) return nullptr;
        std::lock_guard guard(sinksMutex);
        // One sink per place for the run: a place's sessions follow each other.
        for (const auto& sink : sinks)
            if (sink->Place() == place) return sink.get();
        sinks.push_back(std::make_unique<PlaceTrace>(trace, place));
        return sinks.back().get();
    };
    // Turns a session's report into one history record. The exit code is worked out once and used
    // for the record, the failed step and the test for a pass, so these cannot disagree.
    setup.finished = [&](const PlaceView& view, const SessionReport& report, int64_t startSeconds) {
        const int exitCode = ExitCodeForReport(report);
        ModemRunFacts facts;
        facts.port = view.port;
        facts.place = view.place;
        facts.imei = view.identity.imei;
        facts.versionBefore = view.identity.softwareVersion;
        // The new version is recorded for a passed update only; after any other end the field
        // stays empty.
        if (exitCode == kExitPassed) facts.versionAfter = report.newVersion;
        facts.outcome = OutcomeName(report.result);
        facts.exitCode = exitCode;
        facts.failedStep = FailedStepOf(exitCode, report.failedEngineStep, report.engineResult == kUpdatePassed);
        facts.rejectedBlocks = report.rejections;
        facts.logFile = traced ? trace.Path() : "";
        facts.startSeconds = startSeconds;
        facts.endSeconds = UtcNowSeconds();
        facts.durationMs = static_cast<uint32_t>(report.endMs - report.startMs);
        history.Record(facts, output);
        // Lets a modem that is plugged in again during this run be recognised without reading the
        // history file a second time.
        if (exitCode == kExitPassed) {
            std::lock_guard guard(currentMutex);
            current.insert(view.identity.imei);
        }
    };

    output.Line(output.Pick("The station is running: plug in the modems. Ctrl-C ends it.",
                            "Die Station l\u00e4uft: Modems einstecken. Strg-C beendet sie."));
    {
        JsonLine line;
        line.Text("type", "station").Text("state", "running").Number("channels", kChannelCount);
        output.Json(line);
    }
    int stoppedBy = 0;
    bool stopped = false;
    {
        Station station(setup, display);
        // The question of the first Ctrl-C is read on a thread of its own, so that the station
        // goes on watching meanwhile; it ends with the answer or with the next signal.
        // 0 none yet, 1 stop, 2 go on; shared with the reading thread, which may outlive the run.
        auto answer = std::make_shared<std::atomic<int>>(0);
        // True from the first Ctrl-C until the answer is no or the loop ends. It decides whether
        // the next Ctrl-C asks or confirms.
        bool asking = false;
        int interruptsSeen = 0;
        for (;;) {
            // Blocks for at most kLookMs, which also bounds how long a signal or an answer waits
            // to be noticed when no modem is plugged in or out.
            for (const PlaceChange& change : watcher->Next(kLookMs)) station.Changed(change.place, change.port, change.present);
            station.Reap();
            display.Tick();
            // Looked at before Ctrl-C and before any open question: a termination signal ends the
            // loop without asking.
            if (const int signal = termination.load(); signal != 0) {
                stoppedBy = signal;
                break;
            }
            const int pressed = interrupts.load();
            // Compares counts rather than testing a flag, so presses that arrive within one turn
            // are taken together: going from 0 to 2 opens the question and does not confirm it.
            if (pressed > interruptsSeen) {
                interruptsSeen = pressed;
                if (asking) break;  // the second Ctrl-C confirms
                // With no update running there is nothing to ask about, and the run ends at once.
                if (station.Counts().running == 0) break;
                // Held before the question is worded, and undone by Resume if the answer is no.
                // Leaving the loop needs no Resume, since StopAll follows.
                station.Hold();
                asking = true;
                display.Pause(true);
                const std::string question = StopQuestion(station.Counts().running, output.Lang());
                output.Ask(question);
                JsonLine line;
                line.Text("type", "question").Number("running", station.Counts().running).Text("text", question);
                output.Json(line);
                // Detached because a read from the keyboard cannot be joined in time, so it may
                // still be waiting when RunStation returns. It therefore captures only copies: the
                // shared answer and the signals' value, nothing of the local state by reference.
                std::thread([answer, signals = SignalsCaught()] {
                    char line[64];
                    const bool got = WaitForInput(signals) && std::fgets(line, sizeof line, stdin) != nullptr;
                    // No line to read, as when standard input is closed, counts as yes, so a run
                    // without a keyboard can still be stopped. An empty line starts with a newline
                    // and counts as no.
                    const char first = got ? line[0] : 'y';
                    answer->store(first == 'y' || first == 'Y' || first == 'j' || first == 'J' ? 1 : 2);
                }).detach();
            }
            if (asking) {
                // Yes ends the loop. No clears the answer first, or the next question would find
                // the old one, and then lets the display and the station go on. With no answer
                // yet, the loop also ends once the last running update has finished, as the
                // question has lost its point.
                const int given = answer->load();
                if (given == 1) break;
                if (given == 2) {
                    answer->store(0);
                    asking = false;
                    output.EndQuestion();
                    display.Pause(false);
                    station.Resume();
                } else if (station.Counts().running == 0) {
                    break;
                }
            }
        }
        if (asking) output.EndQuestion();
        display.Pause(false);
        // Has to be read before StopAll, since no session is left running afterwards. It tells a
        // run that was cut short from one that ended while idle, and the exit code depends on it.
        stopped = station.Counts().running > 0;
        if (stopped)
            output.Error(std::string("fennwick-cli: ") + (stoppedBy != 0 ? SignalWords(stoppedBy) : "interrupted") +
                         output.Pick("; stopping every update", "; jedes Update wird angehalten"));
        // Only asks the sessions to stop. The loop below waits in slices of 200 ms and redraws
        // between them, so the rows stay live while the modems are brought back to normal mode.
        station.StopAll();
        while (!station.WaitIdle(200)) display.Tick();
    }  // every session's thread is joined here
    // One more drawing for what the last sessions reported. It comes before the result, so the
    // final rows stand above it.
    display.Tick();
    // Comes after the station's block, when no session can write to the trace any longer.
    trace.Close();
    const std::vector<int> failures = display.Failures();
    // Only a signal that cut off running updates is passed on; a Ctrl-C goes in as 0 and is dealt
    // with in the next line.
    const int exitCode = StationExitCode(failures, stopped ? (stoppedBy != 0 ? stoppedBy : 0) : 0);
    // Ctrl-C gives the interrupted code only if some update failed. If two updates were running
    // and both still passed, the code stays 0.
    const int code = stopped && stoppedBy == 0 && exitCode != 0 ? int(kExitInterrupted) : exitCode;
    VerbResult result{code, code == 0 ? "passed" : "failed", display.Footer()};
    result.log = traced ? trace.Path() : "";
    ReportResult(output, result);
    return code;
}

}  // namespace fennwick::cli
