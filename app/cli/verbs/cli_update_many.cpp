// update --all (or several --port): every modem found at the start is updated at the same time,
// each on an engine channel of its own (1..8; more modems wait for a free channel) and on a worker
// thread of its own, each followed through its re-enumerations by the place of its USB device as
// the registry records it (LocationInformation of the instance key). Each modem is one update
// session of the core (app/core/update_session.h) of one run (app/core/update_run.h); this file renders their
// events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/output/cli_words.h"
#include "app/cli/output/modem_rows.h"
#include "app/cli/verbs/cli_update_many.h"
#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/firmware_check.h"
#include "app/cli/modem_claim.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/run_history.h"
#include "app/cli/output/row_phase.h"
#include "app/cli/output/session_words.h"
#include "app/cli/verbs/silence_watch.h"
#include "app/cli/verbs/update_steps.h"
#include "app/cli/verbs/verb_run.h"
#include "app/core/update_rules.h"
#include "app/core/update_run.h"
#include "app/core/update_session.h"
#include "common/clock.h"
#include "common/environment.h"
#include "common/private_folder.h"
#include "engine/cancellation.h"
#include "engine/log.h"
#include "engine/mode_switching.h"
#include "engine/modem_progress.h"
#include "engine/update_sequence.h"
#include "host/instance_lock.h"
#include "host/modem_locator.h"
#include "host/payload.h"
#include "host/port_discovery.h"
#include "host/usb_devices.h"

namespace fennwick::cli {

namespace {

// One modem of the run. The worker writes its fields under the display's mutex. What its line
// says of the engine's work (phase, step words, the work phase, the work's progress and the end
// words) is its RowPhase.
struct Modem : RowPhase {
    Modem() { OnWaiting("waiting for a channel"); }
    int index = 0;
    std::string port;      // as the user names it: "COM5", or the device "/dev/ttyACM0"
    int number = 0;        // the COM number the engine is given
    std::string location;  // the place it is followed by
    std::string lockPlace; // the place its machine-wide lock is taken for (ModemPlace's words)
    std::function<int()> locate;  // its port number now, found at its place only; 0 when none (any thread)
    std::function<std::string()> findPort;  // the engine channel's locator: its port's name now; "" when none
    std::shared_ptr<UpdateSession> session;
    std::string imei, oldVersion, newVersion;
    int channel = -1;
    int progress = 0;      // the engine's last progress value, as --json gives it
    uint32_t startMs = 0, endMs = 0;
    bool started = false, done = false;
    int exitCode = kExitNotDone;
    std::string outcome, message;
    std::string trace;  // the engine's trace of this modem
    uint64_t changes = 0;   // changes of its line: the engine's steps and progress, a sign of life
    bool comingBack = false;  // the engine has returned: the come-back wait bounds itself
    // Set by the run's silence watch when the modem gave no sign of life for the limit: its update
    // was stopped with that reason (the words say how long, and at which phase).
    bool silenced = false;
    std::string silence;
};

std::string Elapsed(uint32_t ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%u:%02u", ms / 60000, (ms / 1000) % 60);
    return text;
}

// What the user sees: on a terminal one line per modem, redrawn in place; piped, a line per change
// of phase; with --json, one object per change carrying the channel and the modem's identity.
class Display {
public:
    Display(TerminalOutput& output, std::vector<Modem>& modems) : output_(output), modems_(modems) {}

    template <class Change>
    void Update(size_t index, Change change) {
        std::lock_guard lock(mutex_);
        Modem& modem = modems_[index];
        const std::string phaseBefore = modem.phase;
        const std::string shownBefore = modem.Shown();
        const int progressBefore = modem.progress;
        change(modem);
        ++modem.changes;
        const bool phaseChanged = modem.phase != phaseBefore;
        const bool shownChanged = modem.Shown() != shownBefore;
        if (output_.Mode().json) {
            if (phaseChanged || modem.progress != progressBefore) {
                JsonLine line;
                line.Text("type", phaseChanged ? "status" : "progress").Number("channel", modem.channel)
                    .Text("port", modem.port).Text("location", modem.location).Text("imei", modem.imei);
                if (phaseChanged) line.Text("status", modem.phase);
                line.Number("progress", modem.progress);
                output_.Json(line);
            }
        } else if (output_.Mode().terminal) {
            DrawLocked();
        } else if (shownChanged) {
            output_.Line("#" + std::to_string(modem.channel) + " " + EscapeControls(modem.port) + " [" +
                         EscapeControls(modem.imei) + "] " + modem.Shown());
        }
    }

    // Draws the lines once more (the elapsed times move on).
    void Tick() {
        std::lock_guard lock(mutex_);
        if (output_.Mode().terminal && !output_.Mode().json) DrawLocked();
    }

    // A problem of the run's while the modems' rows are on a terminal: the line goes above the
    // rows, which are drawn again below it (a line below them would be drawn over, and the rows
    // would be left twice on the screen).
    void ErrorAbove(const std::string& text) {
        std::lock_guard lock(mutex_);
        const bool rows = output_.Mode().terminal && !output_.Mode().json;
        if (rows && drawn_) {
            std::fputs(("\x1b[" + std::to_string(modems_.size()) + "A\r\x1b[J").c_str(), stdout);
            std::fflush(stdout);
            drawn_ = false;
        }
        output_.Error(text);
        if (rows) DrawLocked();
    }

    std::mutex& Mutex() { return mutex_; }
    Language Lang() const { return output_.Lang(); }

private:
    void DrawLocked() {
        std::vector<ModemRowParts> rows;
        const uint32_t now = CurrentClock().TickMs();
        for (const Modem& modem : modems_) {
            const uint32_t elapsed = !modem.started ? 0 : (modem.done ? modem.endMs : now) - modem.startMs;
            // The modem's port, IMEI and the engine's status are outside text: shown as fields.
            rows.push_back({EscapeControls(modem.port), EscapeControls(modem.imei), modem.Shown(), modem.workProgress,
                            Elapsed(elapsed)});
        }
        std::string text;
        if (drawn_) text += "\x1b[" + std::to_string(modems_.size()) + "A";
        // Each row within the terminal's width as it is now: a wrapped one would break the redraw.
        for (const std::string& row : ModemRows(rows, TerminalColumns())) text += "\r\x1b[2K" + row + "\n";
        drawn_ = true;
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    TerminalOutput& output_;
    std::vector<Modem>& modems_;
    std::mutex mutex_;
    bool drawn_ = false;
};

// One modem's session as the display shows it: the engine's steps move its line, the wait for
// its return is its last phase.
class ModemView : public SessionObserver {
public:
    ModemView(Display& display, size_t index) : display_(display), index_(index) {}
    void OnStep(const SessionStep& step) override {
        if (step.progress >= 0) {
            display_.Update(index_, [&step](Modem& m) {
                m.progress = step.progress;
                m.OnProgress(step);
            });
        } else {
            display_.Update(index_, [&step](Modem& m) { m.OnStatus(step); });
        }
    }
    void OnEngineStep(const SessionStep& step) override {
        display_.Update(index_, [&](Modem& m) { m.OnEngineStep(step, display_.Lang()); });
    }
    void OnWaiting(const WaitingEvent& waiting) override {
        const bool comingBack = waiting.what == WaitFor::kModemComeBack;
        const char* phase = comingBack ? "waiting for the modem to come back" : "waiting for a channel";
        display_.Update(index_, [phase, comingBack](Modem& m) {
            m.OnWaiting(phase);
            m.comingBack = comingBack;
        });
    }

private:
    Display& display_;
    size_t index_;
};

// One channel's trace: kept with its modem; with --verbose also on standard error, each line
// headed by the modem's port.
class ChannelTrace : public LogSink {
public:
    ChannelTrace(Display& display, Modem& modem, TerminalOutput& output, bool verbose)
        : display_(display), modem_(modem), output_(output), verbose_(verbose) {}
    void Write(LogStream, const char* bytes, size_t count) override {
        std::lock_guard lock(display_.Mutex());
        modem_.trace.append(bytes, count);
        if (verbose_ && !output_.Mode().json) {
            std::fprintf(stderr, "[%s] %s", EscapeControls(modem_.port).c_str(),
                         EscapeEngineTrace(std::string_view(bytes, count)).c_str());
        }
    }

private:
    Display& display_;
    Modem& modem_;
    TerminalOutput& output_;
    bool verbose_;
};

// The whole update of one modem: its session's engine run and come-back wait on a channel of the
// run's. The modem's port may take up to comeBackLimitMs to come back after each mode switch and
// after the update.
void UpdateOne(Modem& modem, Display& display, UpdateRun& run, const std::string& fileList,
               TerminalOutput& output, bool verbose, uint32_t comeBackLimitMs, const HistoryWriter& history) {
    const size_t index = static_cast<size_t>(modem.index);
    ModemView view(display, index);
    view.OnWaiting({WaitFor::kChannel, 0});
    const int channel = run.Channels().Take();
    Clock& clock = CurrentClock();
    display.Update(index, [&](Modem& m) {
        m.channel = channel;
        m.started = true;
        m.startMs = clock.TickMs();
        m.OnWaiting("Download Version...");
    });
    ChannelTrace trace(display, modem, output, verbose);
    const SessionSettings settings =
        ChannelSessionSettings(channel, comeBackLimitMs, fileList, &trace, [&run] { return run.Stopped(); });
    const UpdatedModem updated{modem.port, modem.location, modem.imei, modem.oldVersion, UtcNowSeconds()};
    const SessionReport report = modem.session->Update(modem.number, settings, view);
    std::string silence;
    {
        std::lock_guard lock(display.Mutex());
        if (modem.silenced) silence = modem.silence;
    }
    // A modem stopped by the silence watch is named for it; where its recovery left it follows.
    const SessionEnd end = EndOfSession(report, output.Lang(), comeBackLimitMs, silence, true);
    const int exitCode = end.exitCode;
    const std::string& outcome = end.outcome;
    const std::string& message = end.message;
    // The modem's record in the history, before its result is shown. The run's trace file is
    // written after every modem has ended, so these records leave it out (the run's result names it).
    history.Record(RunFactsOf(updated, report, end, ""), output);
    display.Update(index, [&](Modem& m) {
        m.done = true;
        m.endMs = clock.TickMs();
        m.exitCode = exitCode;
        m.outcome = outcome;
        m.message = message;
        m.newVersion = report.newVersion;
        m.End(report, outcome, report.result == ResultClass::kStopped && run.Stopped(), output.Lang());
        if (outcome == "passed") m.progress = 100;
    });
    run.Channels().Give(channel);
}

// The engine's trace of every modem, one after the other, each headed by the modem, into the run's
// log file (opened at the start, as for one modem).
void WriteTraces(TerminalOutput& output, const std::vector<Modem>& modems) {
    for (const Modem& modem : modems) {
        // Each line as the single-modem log holds it: the engine's GBK as UTF-8, outside text escaped.
        const std::string trace = EscapeEngineTrace(modem.trace);
        output.LogText("=== " + EscapeControls(modem.port) + "  IMEI " + EscapeControls(modem.imei) + "  at " +
                       EscapeControls(modem.location) + "  channel " + std::to_string(modem.channel) + "  " +
                       modem.outcome + "\n" + trace + (trace.empty() || trace.back() == '\n' ? "" : "\n"));
    }
}

// USB modems found through udev (Linux): each gets a COM number of its own, which leads to the
// device the modem is on at each open; the modem is followed by its USB path through every
// re-enumeration (ModemLocator, locked to that path from the start: a modem back at another path is
// never taken, whatever its ids). Nothing is linked or written.
class UsbPortLinks {
public:
    ~UsbPortLinks() {
        for (int number : numbers_) StopReachingAsPortNumber(number, false);
    }
    bool Start(std::string&) { return true; }
    // A locator for the USB device of devNode reached as COM<number>; null when devNode is no USB tty.
    std::shared_ptr<ModemLocator> Follow(const std::string& devNode, int number, const std::vector<UsbId>& ids) {
        LocatorParts parts;
        parts.ids = ids;
        parts.listUsb = [] { return ListUsbTtys(); };
        auto locator = std::make_shared<ModemLocator>(std::move(parts));
        if (!locator->FollowNode(devNode)) return nullptr;
        ReachAsPortNumber(number, locator, false);
        numbers_.push_back(number);
        return locator;
    }

private:
    std::vector<int> numbers_;
};

constexpr int kFirstUsbNumber = 40;  // COM numbers of the process given to USB modems

// The COM number whose link in the ports folder leads to devicePath (the simulated modems'
// ports), among the registry's modem instances; 0 when none does.
int RegistryPortOfDevice(const std::vector<ModemInstance>& instances, const std::string& devicePath) {
    // Compared as real paths (std::filesystem::equivalent refuses character devices).
    std::error_code code;
    const std::filesystem::path device = std::filesystem::canonical(devicePath, code);
    if (code) return 0;
    for (const ModemInstance& instance : instances) {
        const std::filesystem::path link = std::filesystem::path(PortsDir()) / ("com" + std::to_string(instance.port));
        const std::filesystem::path target = std::filesystem::canonical(link, code);
        if (!code && target == device) return instance.port;
    }
    return 0;
}

// The reply to the version check of one modem, kept for the checks that follow it.
struct IdentityAnswer : SessionObserver {
    std::optional<RefusedEvent> refused;
    void OnRefused(const RefusedEvent& event) override { refused = event; }
};

// One update of several modems, in its steps: the modems found at the start, their locks, their
// identities, the one question, the sessions on their threads with the run's watch, the table.
class ManyModemUpdate {
public:
    ManyModemUpdate(const CliOptions& options, TerminalOutput& output)
        : options_(options),
          output_(output),
          carried_(options.firmwareDir.empty()),
          payloadFolder_(carried_),
          interrupts_(RunInterrupts()),
          termination_(RunTermination()) {}

    int Run() {
        if (std::optional<VerbResult> refusal = SetUp()) return ReportResult(output_, *refusal);
        FindModems();
        // The payload folder, before any modem is asked anything: a folder that is not the user's own
        // ends the run with nothing sent. What this run makes of it is removed again at every end.
        if (std::optional<VerbResult> refusal = payloadFolder_.Prepare()) return ReportResult(output_, *refusal);
        ClaimModems();
        IdentifyAll();
        if (ready_.empty()) return ReportResult(output_, NoModemResult());
        // The firmware set, once for the run, after the modems said they may be updated, before any of
        // them is switched.
        const std::string folder = carried_ ? PayloadFolder() : options_.firmwareDir;
        if (std::optional<VerbResult> refusal = ReadyFirmwareSet(output_, carried_, folder))
            return ReportResult(output_, *refusal);
        fileList_ = PayloadFileList(folder);
        if (std::optional<VerbResult> refusal = Ask()) return ReportResult(output_, *refusal);
        RunAll();
        return ReportTable();
    }

private:
    // The log file and the signals: nothing reaches a modem.
    std::optional<VerbResult> SetUp() {
        // The handlers stay installed after the run (verb_run.h).
        // SIGTERM and SIGHUP end the run as Ctrl-C does, each update on its own failure path, instead
        // of ending the process in the middle of them.
        // One log file for the run, as for one modem: a --log that cannot be opened ends the run here.
        if (std::optional<VerbResult> refusal = OpenVerbLog(output_, options_.logFile, "update")) return refusal;
        InstallRunSignals();
        // A closed console window leaves the process about 5 s: the written payload goes first.
        if (options_.firmwareDir.empty()) SetConsoleCloseAction([] { fennwick::RemovePayloadFolder(); });
        return std::nullopt;
    }

    // The modems at the start, each with its place. Windows (and a registry file given on Linux):
    // the registry's modem instances, placed by LocationInformation. Linux otherwise: the USB ttys
    // that udev lists, placed by their USB path. A --port list takes those ports only. Each place
    // is claimed once: a modem named twice is updated once.
    void FindModems() {
        instances_ = ListModemInstances();
        const char* registryGiven = std::getenv("FENNWICK_REGISTRY");
        usbTtys_ = registryGiven && *registryGiven ? std::vector<UsbTtyCandidate>() : ListUsbTtys();
        ids_ = ModemIds(options_.usbIds);
        const std::vector<size_t> usbModems = ChooseModems(usbTtys_, ids_);
        if (options_.all) {
            if (!usbModems.empty()) {
                for (size_t index : usbModems) AddUsb(usbTtys_[index], usbTtys_[index].devNode);
            } else {
                for (const ModemInstance& instance : instances_) AddInstance(instance, ModemPortName(instance.port));
            }
        } else {
            FindNamedPorts();
        }
        // Each names ports, places and registry instances: one line each, shown as a field.
        for (const std::string& text : refused_) output_.Error("fennwick-cli: " + EscapeControls(text));
    }

    // A device path is a USB modem's tty (followed by its USB path), else the device behind a
    // registry port's link; a COM number is the registry's. The two kinds are not mixed: the
    // USB modems' private ports folder hides the registry's ports.
    void FindNamedPorts() {
        std::vector<std::pair<const PortChoice*, const ModemInstance*>> registryChoices;
        bool usbTaken = false;
        for (const PortChoice& choice : options_.ports) {
            if (!choice.devicePath.empty()) {
                if (const auto index = CandidateForNode(usbTtys_, choice.devicePath);
                    index && !usbTtys_[*index].usbPath.empty()) {
                    AddUsb(usbTtys_[*index], choice.devicePath);
                    usbTaken = true;
                    continue;
                }
            }
            const int number = choice.devicePath.empty() ? choice.number : RegistryPortOfDevice(instances_, choice.devicePath);
            auto it = std::find_if(instances_.begin(), instances_.end(),
                                   [&](const ModemInstance& m) { return number != 0 && m.port == number; });
            if (it == instances_.end()) {
                Refuse((choice.devicePath.empty() ? ModemPortName(choice.number) : choice.devicePath) +
                           (choice.devicePath.empty() ? ": no modem instance in the registry names this port"
                                                      : ": neither a USB modem's tty nor a port the registry lists"),
                       kExitNoModem);
                continue;
            }
            registryChoices.emplace_back(&choice, &*it);
        }
        for (const auto& [choice, instance] : registryChoices) {
            const std::string named = choice->devicePath.empty() ? ModemPortName(instance->port) : choice->devicePath;
            if (usbTaken)
                Refuse(named + ": a registry port and USB devices cannot be updated in one run", kExitNoModem);
            else
                AddInstance(*instance, named);
        }
    }

    void Refuse(const std::string& text, int code) {
        refused_.push_back(text);
        firstRefusal_ = CombineExitCodes(firstRefusal_, code);
    }

    void Claim(Modem modem) {
        for (const Modem& other : modems_) {
            if (other.location != modem.location) continue;
            refused_.push_back(modem.port + ": the same modem as " + other.port + " (at " + modem.location +
                               "); it is updated once");
            return;
        }
        modems_.push_back(std::move(modem));
    }

    void AddInstance(const ModemInstance& instance, const std::string& named) {
        Modem modem;
        modem.port = named;
        modem.number = instance.port;
        modem.location = instance.location;
        if (modem.location.empty()) {
            Refuse(modem.port + ": the registry records no place (LocationInformation) for " + instance.instance +
                       "; it could not be followed with certainty",
                   kExitPortGone);
            return;
        }
        if (PortAtLocation(instances_, modem.location) != instance.port) {
            Refuse(modem.port + ": another port claims its place " + modem.location, kExitPortGone);
            return;
        }
        modem.locate = [location = modem.location] { return PortAtLocation(ListModemInstances(), location); };
        modem.findPort = [locate = modem.locate] {
            const int number = locate();
            return number != 0 ? ModemPortName(number) : std::string();
        };
        modem.lockPlace = RegistryPlace(modem.location);
        Claim(std::move(modem));
    }

    void AddUsb(const UsbTtyCandidate& tty, const std::string& named) {
        std::string error;
        if (!usbLinks_.Start(error)) {
            Refuse(named + ": " + error, kExitPortOpen);
            return;
        }
        Modem modem;
        modem.port = named;
        modem.number = nextUsbNumber_++;
        modem.location = "USB " + tty.usbPath;
        modem.lockPlace = modem.location;
        const std::shared_ptr<ModemLocator> locator = usbLinks_.Follow(tty.devNode, modem.number, ids_);
        if (locator) {
            modem.locate = [locator, number = modem.number] { return locator->Find().empty() ? 0 : number; };
            // COM<number> rather than the tty's name: the engine reopens a port by the name it found
            // (after one of its switches without a new search), and the tty's name may by then be
            // another modem's; COM<number> leads to this modem's tty at each open.
            modem.findPort = [locator, number = modem.number] {
                return locator->Find().empty() ? std::string() : ModemPortName(number);
            };
        }
        if (!locator || locator->Find().empty()) {
            Refuse(named + ": its USB device could not be followed", kExitPortOpen);
            return;
        }
        Claim(std::move(modem));
    }

    // Each modem's machine-wide lock, before its port is first opened, held until the run ends: a
    // modem that another process holds is left out.
    void ClaimModems() {
        for (auto it = modems_.begin(); it != modems_.end();) {
            auto lock = std::make_unique<ModemClaim>([this, port = it->port](const std::string& warning) {
                output_.Error("fennwick-cli: " + EscapeControls(port) + ": " + EscapeControls(warning));
            });
            if (lock->Take(it->lockPlace)) {
                modemLocks_.push_back(std::move(lock));
                ++it;
                continue;
            }
            output_.Error("fennwick-cli: " + EscapeControls(it->port) + ": " + EscapeControls(lock->Refusal()) + " with it");
            firstRefusal_ = CombineExitCodes(firstRefusal_, kExitAlreadyRunning);
            it = modems_.erase(it);
        }
    }

    // Version check: every modem is asked who it is, all at once (each answer takes about a second);
    // one that may not be updated is left out, and so is a second answer with an IMEI already seen
    // (one modem cannot be at two places).
    void IdentifyAll() {
        // Each session's answer, kept for the checks below in the modems' order.
        std::vector<IdentityAnswer> answers(modems_.size());
        {
            std::vector<std::thread> askers;
            for (size_t k = 0; k < modems_.size(); ++k) {
                modems_[k].session = std::make_shared<UpdateSession>(std::make_shared<FunctionModemPorts>(modems_[k].locate, modems_[k].findPort));
                askers.emplace_back([this, &answers, k] { modems_[k].session->Identify(modems_[k].number, answers[k]); });
            }
            for (std::thread& asker : askers) asker.join();
        }
        for (size_t k = 0; k < modems_.size(); ++k) Admit(modems_[k], answers[k]);
    }

    // The modem joins the ready ones, unless its answer leaves it out.
    void Admit(Modem& modem, const IdentityAnswer& answer) {
        const ModemIdentity& identity = modem.session->Identity();
        if (const std::optional<RefusedEvent>& refused = answer.refused) {
            if (refused->reason == RefusalReason::kNoAnswer) {
                output_.Error("fennwick-cli: " + EscapeControls(modem.port) + ": no modem answered with its IMEI" +
                              (refused->openFailure.empty() ? "" : " (its port cannot be opened: " + EscapeControls(refused->openFailure) + ")"));
                firstRefusal_ = CombineExitCodes(firstRefusal_, kExitNoModem);
            } else {
                output_.Error("fennwick-cli: " + EscapeControls(modem.port) + ": the software version (" +
                              EscapeControls(identity.softwareVersion) + ") may not be updated by this tool; it is left out");
                firstRefusal_ = CombineExitCodes(firstRefusal_, kExitVersionRefused);
            }
            return;
        }
        const auto twin =
            std::find_if(ready_.begin(), ready_.end(), [&](const Modem& m) { return m.imei == identity.imei; });
        if (twin != ready_.end()) {
            output_.Error("fennwick-cli: " + EscapeControls(modem.port) + ": answers with the IMEI of " +
                          EscapeControls(twin->port) + " (" + EscapeControls(identity.imei) +
                          "); which place is the modem's is not certain, so it is left out");
            firstRefusal_ = CombineExitCodes(firstRefusal_, kExitPortGone);
            return;
        }
        modem.oldVersion = identity.softwareVersion;
        modem.imei = identity.imei;
        modem.index = static_cast<int>(ready_.size());
        ready_.push_back(std::move(modem));
    }

    VerbResult NoModemResult() const {
        const int code = firstRefusal_ != 0 ? firstRefusal_ : kExitNoModem;
        return {code,
                code == kExitVersionRefused ? "version-refused"
                : code == kExitAlreadyRunning ? "already-running"
                                              : "no-modem",
                "no modem that may be updated was found; nothing was sent"};
    }

    // One question for the whole run; nothing when the update is to start.
    std::optional<VerbResult> Ask() {
        std::string question = output_.Pick("Update these ", "Diese ") + std::to_string(ready_.size()) +
                               output_.Pick(" modems at once?\n", " Modems gleichzeitig updaten?\n");
        for (const Modem& modem : ready_)
            question += "  " + EscapeControls(modem.port) + "  IMEI " + EscapeControls(modem.imei) + "  " +
                        EscapeControls(modem.oldVersion) + output_.Pick("  at ", "  an ") + EscapeControls(modem.location) + "\n";
        question += output_.Pick("Start the update?", "Das Update starten?");
        const bool yes = AskYesNo(output_, question, options_.yes, !StdinIsTerminal() || options_.json, false, false);
        if (termination_.load() == 0 && !yes) return VerbResult{kExitNotDone, "declined", "the update was not started"};
        if (const int signal = termination_.load(); signal != 0)
            return StoppedResult(signal, "before the update started; nothing was sent");
        output_.Line(output_.Pick("Starting the update of ", "Das Update von ") + std::to_string(ready_.size()) +
                     output_.Pick(" modems. It takes a few minutes; keep them plugged in.",
                                  " Modems beginnt. Es dauert einige Minuten; die Modems eingesteckt lassen."));
        return std::nullopt;
    }

    // Every ready modem's update on a worker thread of its own, watched until the last has ended.
    void RunAll() {
        Display display(output_, ready_);
        // The run's channels and its stop (the computer is kept awake by RunUpdate, around this run).
        UpdateRun run;
        const HistoryWriter history("update", SetFingerprintFor(options_.firmwareDir));
        std::vector<std::thread> workers;
        std::atomic<int> running{static_cast<int>(ready_.size())};
        for (Modem& modem : ready_) {
            workers.emplace_back([&, modemPtr = &modem] {
                UpdateOne(*modemPtr, display, run, fileList_, output_, options_.verbose, ComeBackLimitMs(options_), history);
                running.fetch_sub(1);
            });
        }
        Watch(display, run, running);
        for (std::thread& worker : workers) worker.join();
        run.Finish();
    }

    // The run's loop while any update runs: each modem's silence, the signals, the redraw.
    void Watch(Display& display, UpdateRun& run, const std::atomic<int>& running) {
        // Each modem's silence during its engine's run: the bytes the engine read from it and the
        // changes of its line. A modem whose port has gone is not silent (the engine's own search for
        // it is bounded by the come-back limit); one that stays silent for the limit is stopped alone.
        const uint32_t silenceLimitMs = static_cast<uint32_t>(options_.silenceLimitS * 1000.0);
        std::vector<SilenceWatch> silenceWatches(ready_.size(), SilenceWatch(silenceLimitMs));
        std::vector<bool> watching(ready_.size(), false);
        while (running.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (size_t k = 0; k < ready_.size(); ++k) {
                bool watched = watching[k];
                WatchSilence(display, ready_[k], silenceWatches[k], watched);
                watching[k] = watched;
            }
            if ((interrupts_.load() != 0 || termination_.load() != 0) && !interrupted_) {
                // Ctrl-C, SIGTERM, SIGHUP: every modem's update ends on its normal failure path.
                interrupted_ = true;
                stoppedBy_ = termination_.load();
                display.ErrorAbove(std::string("fennwick-cli: ") + (stoppedBy_ != 0 ? SignalWords(stoppedBy_) : "interrupted") +
                                   output_.Pick("; ending every update", "; alle Updates werden beendet"));
                run.StopAll();
            }
            display.Tick();
        }
    }

    // One look at one modem's silence; its update is stopped when the limit is reached.
    static void WatchSilence(Display& display, Modem& modem, SilenceWatch& watch, bool& watching) {
        std::unique_lock lock(display.Mutex());
        if (!modem.started || modem.done || modem.comingBack || modem.silenced || modem.channel < 0) return;
        const uint64_t activity = ModemProgress(modem.channel) + modem.changes;
        const int channel = modem.channel;
        const std::string phase = modem.phase;
        lock.unlock();
        const uint32_t now = CurrentClock().TickMs();
        if (!watching || modem.locate() == 0) {
            // From its engine's start; and again while its port is gone (the engine looks for it).
            watching = true;
            watch.Start(now, activity);
            return;
        }
        const uint32_t silentMs = watch.Observe(now, activity);
        if (!watch.LimitReached()) return;
        lock.lock();
        modem.silenced = true;
        modem.silence = SilenceWords(silentMs, phase);
        lock.unlock();
        RequestCancel(channel, CancelReason::kModemSilent);
    }

    // The table, and the exit code of the first failure class in the order of the exit codes.
    int ReportTable() {
        int exitCode = firstRefusal_;
        output_.Line("");
        char header[256];
        std::snprintf(header, sizeof header, "%-8s %-15s %-9s %-28s %-28s %s", "PORT", "IMEI", "RESULT", "OLD VERSION",
                      "NEW VERSION", "TIME");
        output_.Line(header);
        for (const Modem& modem : ready_) {
            ReportRow(modem);
            if (modem.exitCode != kExitPassed) exitCode = CombineExitCodes(exitCode, modem.exitCode);
        }
        if (interrupted_) exitCode = stoppedBy_ != 0 ? ExitCodeForSignal(stoppedBy_) : int(kExitInterrupted);
        WriteTraces(output_, ready_);
        if (!output_.LogPath().empty() && output_.LogProblem().empty())
            output_.Line(output_.Pick("The engine's trace of every modem: ", "Das Protokoll aller Modems steht in ") + output_.LogPath());
        size_t passed = 0;
        for (const Modem& modem : ready_) passed += modem.exitCode == kExitPassed ? 1 : 0;
        const std::string summary = std::to_string(passed) + " of " + std::to_string(ready_.size()) + " modems passed";
        return ReportResult(output_, {exitCode, exitCode == kExitPassed ? "passed" : "failed", summary});
    }

    // One modem's row of the table (with its message when it did not pass) and its --json object.
    void ReportRow(const Modem& modem) {
        char row[512];
        // The modem's answers as fields: a line break in one cannot forge a row.
        std::snprintf(row, sizeof row, "%-8s %-15s %-9s %-28s %-28s %s", EscapeControls(modem.port).c_str(),
                      EscapeControls(modem.imei).c_str(), modem.outcome.c_str(), EscapeControls(modem.oldVersion).c_str(),
                      modem.newVersion.empty() ? "-" : EscapeControls(modem.newVersion).c_str(),
                      Elapsed(modem.endMs - modem.startMs).c_str());
        output_.Line(row);
        if (modem.exitCode != kExitPassed) output_.Line("         " + modem.message);
        JsonLine line;
        line.Text("type", "modem").Number("channel", modem.channel).Text("port", modem.port)
            .Text("location", modem.location).Text("imei", modem.imei).Text("outcome", modem.outcome)
            .Number("exit_code", modem.exitCode).Text("old_version", modem.oldVersion)
            .Text("new_version", modem.newVersion).Number("seconds", (modem.endMs - modem.startMs) / 1000)
            .Text("message", modem.message);
        output_.Json(line);
    }

    const CliOptions& options_;
    TerminalOutput& output_;
    // The run's modems as found, claimed and answered; released in the reverse order at its end.
    std::vector<ModemInstance> instances_;
    std::vector<UsbTtyCandidate> usbTtys_;
    std::vector<UsbId> ids_;
    UsbPortLinks usbLinks_;
    std::vector<Modem> modems_;
    std::vector<std::string> refused_;
    int firstRefusal_ = 0;
    int nextUsbNumber_ = kFirstUsbNumber;
    const bool carried_;
    RunPayloadFolder payloadFolder_;
    std::vector<std::unique_ptr<ModemClaim>> modemLocks_;
    std::vector<Modem> ready_;
    std::string fileList_;
    std::atomic<int>& interrupts_;
    std::atomic<int>& termination_;
    bool interrupted_ = false;
    int stoppedBy_ = 0;  // the signal that ended the run, 0 for Ctrl-C
};

}  // namespace

int RunUpdateMany(const CliOptions& options, TerminalOutput& output) {
    ManyModemUpdate update(options, output);
    return update.Run();
}

}  // namespace fennwick::cli
