// update --all (or several --port): every modem found at the start is updated at the same time,
// each on an engine channel of its own (1..8; more modems wait for a free channel) and on a worker
// thread of its own, each followed through its re-enumerations by the place of its USB device as
// the registry records it (LocationInformation of the instance key). The form's FormView and
// UpdateController stay out of this: they are channel 0's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/detection_loop.h"
#include "app/document.h"
#include "app/form_view.h"
#include "app/terminal/cli_update_many.h"
#include "app/terminal/console.h"
#include "app/terminal/exit_codes.h"
#include "app/terminal/firmware_check.h"
#include "app/update_controller.h"
#include "common/clock.h"
#include "engine/cancellation.h"
#include "engine/log.h"
#include "engine/notifications.h"
#include "engine/rejection_log.h"
#include "engine/update_sequence.h"
#include "host/payload.h"
#include "host/port_discovery.h"

namespace fennwick::cli {

namespace {

// Updates several modems in parallel and reports on them together. RunUpdateMany checks the
// firmware set, collects the modems, asks each for its identity, puts one question to the user and
// then starts a thread per modem. Each thread runs UpdateOne, which borrows an engine channel from
// the pool, routes that channel's messages and trace to its own modem, runs the engine and then
// waits for the same modem to answer again. The Modem records are shared between the workers and
// the main thread, and the display's mutex guards them while workers run. The vector holding them
// must not change size after the display and the threads have been given references into it.
constexpr int kFirstChannel = 1;
constexpr int kChannelsAtOnce = 8;
constexpr uint32_t kComeBackLimitMs = 60000;
constexpr uint32_t kComeBackPauseMs = 1000;
constexpr int kBarWidth = 20;
const char* const kArchiveOrder[] = {"nocd.iso.wrapped",      "loader.wrapped",      "secondary_boot.wrapped",
                                     "factory_tests.wrapped", "modem.wrapped",       "mass_storage.wrapped",
                                     "productConfig.bin"};

// One modem of the run. The worker writes its fields under the display's mutex.
struct Modem {
    // Position in the vector the Display works on; UpdateOne passes it to Update, so it has to
    // match the element's real place.
    int index = 0;
    std::string port;      // "COM5" as found at the start
    std::string location;  // the place it is followed by
    std::string imei, oldVersion, newVersion;
    // Stays -1 until a worker has taken a channel, and keeps that channel's number afterwards for
    // the final report.
    int channel = -1;
    std::string phase = "waiting for a channel";
    int progress = 0;
    uint32_t startMs = 0, endMs = 0;
    bool started = false, done = false;
    // Counts as not done until the worker stores its result, so a record never looks passed by
    // default.
    int exitCode = kExitNotDone;
    std::string outcome, message;
    std::string trace;  // the engine's trace of this modem
};

// Minutes are not wrapped into hours, and parts of a second are dropped: 125900 ms gives 2 minutes
// and 125 % 60 = 5 seconds, shown as "2:05".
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

    // Applies the change under the lock and compares phase and progress before and after, so
    // callers only set fields and need not know which output mode is active. The change runs with
    // the mutex held, so it must not call Update, Tick or a ChannelTrace, which would lock the
    // same mutex again.
    template <class Change>
    void Update(size_t index, Change change) {
        std::lock_guard lock(mutex_);
        Modem& modem = modems_[index];
        const std::string phaseBefore = modem.phase;
        const int progressBefore = modem.progress;
        change(modem);
        const bool phaseChanged = modem.phase != phaseBefore;
        if (output_.Mode().json) {
            // An update that alters neither value prints no object. If both change at once, one
            // "status" object is written, and it carries the progress too.
            if (phaseChanged || modem.progress != progressBefore) {
                JsonLine line;
                line.Text("type", phaseChanged ? "status" : "progress").Number("channel", modem.channel)
                    .Text("port", modem.port).Text("location", modem.location).Text("imei", modem.imei);
                if (phaseChanged) line.Text("status", modem.phase);
                line.Number("progress", modem.progress);
                output_.Json(line);
            }
        } else if (output_.Mode().terminal) {
            // The whole block is redrawn even when one modem changed, because the cursor is moved
            // by the full number of lines.
            DrawLocked();
        } else if (phaseChanged) {
            // A change of progress alone prints nothing here, which keeps piped output to one line
            // per phase.
            output_.Line(modem.port + " [" + modem.imei + "] " + modem.phase);
        }
    }

    // Draws the lines once more (the elapsed times move on).
    void Tick() {
        std::lock_guard lock(mutex_);
        if (output_.Mode().terminal && !output_.Mode().json) DrawLocked();
    }

    // Handed out so that ChannelTrace can append to a modem's trace under the same lock that
    // guards the rest of the record.
    std::mutex& Mutex() { return mutex_; }

private:
    // The caller must already hold mutex_; locking it here would block, as std::mutex is not
    // recursive.
    void DrawLocked() {
        std::string text;
        // Every line drawn ends in a newline, so the cursor rests below the block. With three
        // modems it goes up three lines to overwrite them; the first draw has nothing to go back
        // over.
        if (drawn_) text += "\x1b[" + std::to_string(modems_.size()) + "A";
        const uint32_t now = CurrentClock().TickMs();
        for (const Modem& modem : modems_) {
            // Integer division rounds down: a progress of 45 gives 45 * 20 / 100 = 9 '#' signs and
            // 11 dots.
            const int filled = modem.progress * kBarWidth / 100;
            // The time is 0 while a modem waits for a channel and stands still once it is done.
            // The unsigned subtraction also holds when the tick counter wraps between start and
            // now.
            const uint32_t elapsed = !modem.started ? 0 : (modem.done ? modem.endMs : now) - modem.startMs;
            char line[512];
            std::snprintf(line, sizeof line, "\r\x1b[2K%-8s %-15s %-34.34s [%s%s] %3d/100 %s\n", modem.port.c_str(),
                          modem.imei.c_str(), modem.phase.c_str(), std::string(filled, '#').c_str(),
                          std::string(kBarWidth - filled, '.').c_str(), modem.progress, Elapsed(elapsed).c_str());
            text += line;
        }
        drawn_ = true;
        // The block is built first and written in one call, then flushed, so the redraw is not
        // left waiting in the buffer.
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    TerminalOutput& output_;
    std::vector<Modem>& modems_;
    std::mutex mutex_;
    bool drawn_ = false;
};

// The engine's messages for one channel: the status texts are copied at once (the buffer is the
// engine's), progress moves the modem's bar.
class ChannelView : public NotificationReceiver {
public:
    ChannelView(Display& display, size_t index) : display_(display), index_(index) {}
    // Called with the engine's messages for the channel this view was set on. Other messages, and
    // a status without a text, are ignored.
    void Post(unsigned message, uintptr_t, intptr_t lParam) override {
        if (message == MSG_ENGINE_PROGRESS) {
            const int value = static_cast<int>(lParam);
            display_.Update(index_, [value](Modem& m) { m.progress = value; });
        } else if (message == MSG_ENGINE_STATUS && lParam != 0) {
            const std::string text = reinterpret_cast<const char*>(lParam);
            display_.Update(index_, [&text](Modem& m) { m.phase = text; });
        }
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
    // The bytes are kept whether or not --verbose is set; the option only decides about the copy
    // on standard error, which --json suppresses.
    void Write(LogStream, const char* bytes, size_t count) override {
        std::lock_guard lock(display_.Mutex());
        modem_.trace.append(bytes, count);
        if (verbose_ && !output_.Mode().json) {
            // The length is passed as the precision because the bytes come with a count and need
            // not end in a zero.
            std::fprintf(stderr, "[%s] %.*s", modem_.port.c_str(), static_cast<int>(count), bytes);
        }
    }

private:
    Display& display_;
    Modem& modem_;
    TerminalOutput& output_;
    bool verbose_;
};

// The free engine channels 1..8.
class ChannelPool {
public:
    ChannelPool() {
        for (int k = 0; k < kChannelsAtOnce; ++k) free_.push_back(kFirstChannel + k);
    }
    // Blocks the calling worker until a channel is free. With ten modems, eight workers get
    // channels 1 to 8 and two wait here until Give is called.
    int Take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !free_.empty(); });
        const int channel = free_.front();
        free_.erase(free_.begin());
        return channel;
    }
    void Give(int channel) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(channel);
            // Sorting keeps the lowest number in front, where Take looks: with 3 and 5 free,
            // giving back 1 makes 1 the next one taken.
            std::sort(free_.begin(), free_.end());
        }
        // One channel came back, so waking one waiting worker is enough; the lock is already
        // released by then.
        changed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> free_;
};

// Opens the port, reads the modem's identity; true with the version and IMEI.
bool ReadIdentity(CFennwickDoc& document, int port, std::string& version, std::string& imei) {
    // The identity is read only if the port opened, and the close follows in every case. On
    // failure version and imei are left as the caller had them.
    const bool read = document.OpenProbePort(0, port, kProbeBaudRate) == 1 && document.ReadDeviceIdentity(0) == 1;
    document.CloseProbePort(0);
    if (!read) return false;
    version = document.SoftwareVersion();
    imei = document.ImeiText();
    return true;
}

// An unlisted result keeps its number in the text, so it can still be told apart in the report.
std::string EngineFailure(int result) {
    switch (result) {
    case kUpdatePortOpenFailed: return "the modem's port could not be opened";
    case kUpdateFileOpenFailed: return "a firmware file could not be opened";
    case kUpdateCommandRefused: return "the modem refused a command";
    case kUpdateTransferFailed: return "the transfer of an archive failed";
    case kUpdatePortLost: return "the modem's port did not come back at its place after a mode switch";
    default: return "the update failed (engine result " + std::to_string(result) + ")";
    }
}

// The whole update of one modem on its own channel: the engine, then the post-check.
void UpdateOne(Modem& modem, Display& display, ChannelPool& pool, const std::string& fileList,
               TerminalOutput& output, bool verbose) {
    const size_t index = static_cast<size_t>(modem.index);
    // May wait a long time. Until it returns, the modem keeps the phase "waiting for a channel",
    // and its start time is not yet set, so the wait is not counted as update time.
    const int channel = pool.Take();
    Clock& clock = CurrentClock();
    display.Update(index, [&](Modem& m) {
        m.channel = channel;
        m.started = true;
        m.startMs = clock.TickMs();
        m.phase = "Download Version...";
    });
    ChannelView view(display, index);
    ChannelTrace trace(display, modem, output, verbose);
    // The locator below captures this copy by value, so it can look up the place without reading
    // the shared record.
    const std::string location = modem.location;
    BindThreadToChannel(channel);
    ClearCancel(channel);
    SetChannelReceiver(channel, &view);
    SetChannelLogSink(channel, &trace);
    SetRejectionLogFile(channel, "log" + std::to_string(channel) + ".txt");
    // After each mode switch the channel's modem is the one at its own place, and only that one.
    SetModemPortLocator(channel, [location] { return PortAtLocation(ListModemInstances(), location); });

    // Runs the whole transfer on this worker thread. The port name is the one found at the start;
    // ports after a mode switch come from the locator set above.
    const int result = UpdateFirmware(channel, modem.port.c_str(), fileList.c_str());

    int exitCode = kExitPassed;
    std::string outcome = "passed", message, newVersion;
    if (result != kUpdatePassed) {
        exitCode = ExitCodeForEngineResult(result);
        outcome = "failed";
        message = EngineFailure(result);
    } else {
        display.Update(index, [](Modem& m) { m.phase = "waiting for the modem to come back"; });
        const uint32_t start = clock.TickMs();
        std::string imei;
        // Each worker has a document of its own, so modems that come back at the same time do not
        // share probe state.
        CFennwickDoc document;
        bool back = false;
        for (;;) {
            const int port = PortAtLocation(ListModemInstances(), location);
            if (port != 0 && ReadIdentity(document, port, newVersion, imei)) {
                back = true;
                break;
            }
            // The limit is tested after an attempt, so at least one is made. If an attempt fails
            // at 59.5 s, the loop still sleeps 1 s and tries once more before it gives up at about
            // 60.5 s. A cancel request on the channel ends the wait as well.
            if (CancelRequested(channel) || static_cast<uint32_t>(clock.TickMs() - start) >= kComeBackLimitMs) break;
            clock.SleepMs(kComeBackPauseMs);
        }
        if (!back) {
            exitCode = kExitPortGone;
            // The place only says which USB position answered, so the IMEI read before the update
            // decides whether it is the same modem.
            outcome = "not-back";
            message = "the update passed, but the modem did not come back at its place within " +
                      std::to_string(kComeBackLimitMs / 1000) + " s";
        } else if (imei != modem.imei) {
            // Another modem at this place: this one was not seen again with certainty.
            exitCode = kExitPortGone;
            outcome = "not-back";
            message = "another modem (IMEI " + imei + ") answered at this modem's place";
        } else {
            message = "back with software version " + newVersion;
        }
    }
    // The hooks come off before view and trace go out of scope, since the engine was given their
    // addresses, and before the channel goes back to the pool, where the next worker may set its
    // own at once.
    SetModemPortLocator(channel, nullptr);
    SetRejectionLogFile(channel, "");
    SetChannelLogSink(channel, nullptr);
    SetChannelReceiver(channel, nullptr);
    BindThreadToChannel(-1);
    // The result is stored under one lock, so a redraw cannot see done set while endMs is still 0.
    display.Update(index, [&](Modem& m) {
        m.done = true;
        m.endMs = clock.TickMs();
        m.exitCode = exitCode;
        m.outcome = outcome;
        m.message = message;
        m.newVersion = newVersion;
        m.phase = outcome == "passed" ? "passed" : "FAILED";
        // A failed modem keeps the progress it had reached.
        if (outcome == "passed") m.progress = 100;
    });
    // Last step on purpose: once the channel is given back, another worker may use it.
    pool.Give(channel);
}

// Each end of the run goes through here, so the text line and the JSON "result" object carry the
// same message.
void Finish(TerminalOutput& output, int code, const std::string& outcome, const std::string& message) {
    if (code == kExitPassed)
        output.Line("Result: " + message);
    else
        output.Error("fennwick-cli: " + message);
    JsonLine line;
    line.Text("type", "result").Number("exit_code", code).Text("outcome", outcome).Text("message", message);
    output.Json(line);
}

}  // namespace

// Returns early, before any update starts, if the firmware set is refused, no modem qualifies or
// the user declines. After that point it waits for all workers and returns the combined exit code.
int RunUpdateMany(const CliOptions& options, TerminalOutput& output) {
    // The handler stays installed after the run: the counter lives as long as the process.
    static std::atomic<int> interrupts{0};
    // Reset before the handler is installed, so a count left by an earlier run in this process
    // does not interrupt this one.
    interrupts.store(0);
    InstallInterruptHandler(&interrupts);

    // Pre-flight, once for the run: the firmware set, checked before any modem is touched.
    const bool carried = options.firmwareDir.empty();
    if (carried && !PreparePayloadFolder()) {
        Finish(output, kExitNotDone, "payload-folder", "the payload folder " + PayloadFolder() + " could not be prepared");
        return kExitNotDone;
    }
    // Removes the carried files on every return from here on, including the early ones. A folder
    // named by the user has carried == false and is left alone.
    struct PayloadCleanup {
        bool carried;
        ~PayloadCleanup() {
            if (carried) RemovePayloadFolder();
        }
    } cleanup{carried};
    // Has to come before the check below, which looks at the files in this folder.
    if (carried) ExtractPayload();
    const std::string folder = carried ? PayloadFolder() : options.firmwareDir;
    if (const FirmwareSetCheck check = CheckFirmwareFolder(folder); !check.Ok()) {
        for (const std::string& problem : check.problems) output.Error(problem);
        const int code = check.missing ? kExitMissingFile : kExitBadFirmware;
        Finish(output, code, check.missing ? "missing-file" : "bad-firmware",
               "the firmware set in " + folder + " was refused; nothing was sent");
        return code;
    }
    std::string fileList;
    // Joins the paths in the table's order with ';' between them and none at the end: seven names
    // give six separators.
    for (const char* name : kArchiveOrder) {
        if (!fileList.empty()) fileList += ';';
        fileList += PayloadFilePath(folder, name);
    }

    // The modems at the start: each with its place; a --port list takes those ports only.
    const std::vector<ModemInstance> instances = ListModemInstances();
    std::vector<Modem> modems;
    std::vector<std::string> refused;
    auto add = [&](const ModemInstance& instance) {
        Modem modem;
        modem.port = PortText(instance.port);
        modem.location = instance.location;
        // Without a place the modem could not be found again when its port number changes during
        // the update.
        if (modem.location.empty()) {
            refused.push_back(modem.port + ": the registry records no place (LocationInformation) for " +
                              instance.instance + "; it could not be followed with certainty");
            return;
        }
        // The update later finds its modem through this same lookup, so the place must lead back
        // to this very port. If two instances share a place, the one the lookup does not return is
        // refused.
        if (PortAtLocation(instances, modem.location) != instance.port) {
            refused.push_back(modem.port + ": another port claims its place " + modem.location);
            return;
        }
        modems.push_back(std::move(modem));
    };
    if (options.all) {
        for (const ModemInstance& instance : instances) add(instance);
    } else {
        for (const PortChoice& choice : options.ports) {
            // Instances are matched by port number only, so a choice given as a device path
            // matches none and is reported as refused.
            auto it = std::find_if(instances.begin(), instances.end(),
                                   [&](const ModemInstance& m) { return choice.devicePath.empty() && m.port == choice.number; });
            if (it == instances.end()) {
                refused.push_back((choice.devicePath.empty() ? PortText(choice.number) : choice.devicePath) +
                                  ": no modem instance in the registry names this port");
                continue;
            }
            add(*it);
        }
    }
    for (const std::string& text : refused) output.Error("fennwick-cli: " + text);

    // Version check: every modem is asked who it is; one that may not be updated is left out.
    std::vector<Modem> ready;
    // Stays 0 while no modem has been left out by this check. It becomes the exit code if none
    // remains, and it also seeds the final one, so a modem left out here keeps the run from ending
    // as passed even if the others pass.
    int firstRefusal = 0;
    {
        CFennwickDoc document;
        for (Modem& modem : modems) {
            std::string version, imei;
            // Cuts off the three letters of "COM": "COM12" gives 12.
            if (!ReadIdentity(document, std::stoi(modem.port.substr(3)), version, imei)) {
                output.Error("fennwick-cli: " + modem.port + ": no modem answered");
                if (firstRefusal == 0) firstRefusal = kExitNoModem;
                continue;
            }
            if (!VersionAllowsUpdate(version)) {
                output.Error("fennwick-cli: " + modem.port + ": the software version (" + version +
                             ") may not be updated by this tool; it is left out");
                firstRefusal = firstRefusal == 0 ? int(kExitVersionRefused) : std::min(firstRefusal, int(kExitVersionRefused));
                continue;
            }
            modem.oldVersion = version;
            modem.imei = imei;
            // Set before the push, when the size equals the position the element is about to get:
            // 0 for the first, 1 for the second.
            modem.index = static_cast<int>(ready.size());
            ready.push_back(std::move(modem));
        }
    }
    if (ready.empty()) {
        // With no modem to ask, firstRefusal is still 0 and the run ends as kExitNoModem.
        const int code = firstRefusal != 0 ? firstRefusal : kExitNoModem;
        Finish(output, code, code == kExitVersionRefused ? "version-refused" : "no-modem",
               "no modem that may be updated was found; nothing was sent");
        return code;
    }

    // One question for the whole run.
    std::string question = "Update these " + std::to_string(ready.size()) + " modems at once?\n";
    for (const Modem& modem : ready)
        question += "  " + modem.port + "  IMEI " + modem.imei + "  " + modem.oldVersion + "  at " + modem.location + "\n";
    question += "Start the update? [y/n] ";
    if (options.yes) {
        // With --yes the question is still written with its answer, so the output shows which
        // modems were chosen.
        output.Ask(question + "yes (--yes)\n");
        output.EndQuestion();
    } else {
        output.Ask(question);
        char line[64];
        // End of input leaves the answer empty, which counts as a refusal below.
        const bool answered = std::fgets(line, sizeof line, stdin) != nullptr;
        std::string answer = answered ? line : "";
        // Strips the line end and trailing blanks, so "y \r\n" is compared as "y".
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
            answer.pop_back();
        // A terminal echoes what is typed but a pipe does not, so the answer is written out here
        // to complete the line.
        if (!StdinIsTerminal() && !options.json) output.Ask(answer + "\n");
        output.EndQuestion();
        // Only these exact spellings start the update; anything else, such as "Yes", declines.
        if (answer != "y" && answer != "yes" && answer != "Y" && answer != "j" && answer != "ja") {
            Finish(output, kExitNotDone, "declined", "the update was not started");
            return kExitNotDone;
        }
    }
    output.Line("Starting the update of " + std::to_string(ready.size()) +
                " modems. It takes a few minutes; keep them plugged in.");

    Display display(output, ready);
    ChannelPool pool;
    std::vector<std::thread> workers;
    // Set to the full number before the first thread starts, so the loop below cannot see 0 while
    // workers are still being created. Modems waiting for a channel count as running.
    std::atomic<int> running{static_cast<int>(ready.size())};
    for (Modem& modem : ready) {
        // Each thread gets a pointer to its own element of ready; the rest is captured by
        // reference and stays valid because the threads are joined before this function returns.
        workers.emplace_back([&, modemPtr = &modem] {
            UpdateOne(*modemPtr, display, pool, fileList, output, options.verbose);
            running.fetch_sub(1);
        });
    }
    bool interrupted = false;
    // The main thread only polls: every 200 ms it looks for an interrupt and redraws, which keeps
    // the elapsed times moving while the engine is silent.
    while (running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (interrupts.load() != 0 && !interrupted) {
            // Ctrl-C: every modem's update ends on its normal failure path (returned to modem mode).
            interrupted = true;
            output.Error("fennwick-cli: interrupted; ending every update");
            for (int channel = kFirstChannel; channel < kFirstChannel + kChannelsAtOnce; ++channel) RequestCancel(channel);
        }
        display.Tick();
    }
    // The counter reaching 0 means the work is done, not that the threads have ended; destroying a
    // std::thread that was not joined would terminate the process.
    for (std::thread& worker : workers) worker.join();
    for (int channel = kFirstChannel; channel < kFirstChannel + kChannelsAtOnce; ++channel) ClearCancel(channel);

    // The table, and the exit code of the first failure class in the order of the exit codes.
    int exitCode = firstRefusal;
    output.Line("");
    char header[256];
    std::snprintf(header, sizeof header, "%-8s %-15s %-9s %-28s %-28s %s", "PORT", "IMEI", "RESULT", "OLD VERSION",
                  "NEW VERSION", "TIME");
    output.Line(header);
    // The workers have been joined, so the records are read without the display's lock.
    for (const Modem& modem : ready) {
        char row[512];
        std::snprintf(row, sizeof row, "%-8s %-15s %-9s %-28s %-28s %s", modem.port.c_str(), modem.imei.c_str(),
                      modem.outcome.c_str(), modem.oldVersion.c_str(),
                      modem.newVersion.empty() ? "-" : modem.newVersion.c_str(),
                      Elapsed(modem.endMs - modem.startMs).c_str());
        output.Line(row);
        if (modem.exitCode != kExitPassed) {
            output.Line("         " + modem.message);
            // The lowest failing code wins: modems ending with 6 and 4 give 4, whatever their
            // order in the table.
            exitCode = exitCode == 0 ? modem.exitCode : std::min(exitCode, int(modem.exitCode));
        }
        JsonLine line;
        line.Text("type", "modem").Number("channel", modem.channel).Text("port", modem.port)
            .Text("location", modem.location).Text("imei", modem.imei).Text("outcome", modem.outcome)
            .Number("exit_code", modem.exitCode).Text("old_version", modem.oldVersion)
            .Text("new_version", modem.newVersion).Number("seconds", (modem.endMs - modem.startMs) / 1000)
            .Text("message", modem.message);
        output.Json(line);
    }
    // An interrupt overrides the codes gathered above, even if each modem passed.
    if (interrupted) exitCode = kExitInterrupted;
    size_t passed = 0;
    for (const Modem& modem : ready) passed += modem.exitCode == kExitPassed ? 1 : 0;
    // The total covers the modems that were started, not those left out before the question.
    const std::string summary = std::to_string(passed) + " of " + std::to_string(ready.size()) + " modems passed";
    Finish(output, exitCode, exitCode == kExitPassed ? "passed" : "failed", summary);
    return exitCode;
}

}  // namespace fennwick::cli
