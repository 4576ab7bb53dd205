/*
 * Plays a modem on a pseudo-terminal or a USB gadget from one poll loop in Run. Bytes from the
 * port go to Feed, which, depending on lineState_, cuts them into command lines for HandleLine or
 * collects them in frame_ for TryFrames. Answers are not written on the spot: they join out_ as
 * bytes or actions with a due time, and PumpOutput works through them strictly in order. Leaving
 * the bus and coming back are actions in that same queue, so they happen after the answer queued
 * ahead of them. Serve and Leave begin and end each stay on the bus, and SetRegistry and the
 * transcript record what happened.
 */
#include "sim/modem_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/clock.h"
#include "sim/block_frames.h"
#include "sim/registry_text.h"

extern char** environ;

namespace fennwick::sim {

namespace {

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";
// Feed stores up to this many bytes of a line. One more marks the line as too long, and it is
// answered with ERROR at its end.
constexpr size_t kLongestLine = 1024;
// After this much silence a header block that still looked incomplete is examined as it stands.
constexpr uint32_t kHeaderSettleMs = 200;
// Used for two waits: output that the port does not accept, and an answer the client has not read
// when the modem is due to leave.
constexpr uint32_t kStalledOutputMs = 5000;
// While the modem waits for the client to read its last answer before it leaves the bus, it
// looks this often.
constexpr uint32_t kUnreadCheckMs = 2;
// A growing reply stops by itself after this time even if no further line arrives to end it.
constexpr uint32_t kGrowingForMs = 60000;
constexpr int kWineCommandLimitMs = 20000;
// Payload room taken at the header, up to this size (a damaged header may claim up to 4 GB).
constexpr uint32_t kReservedPayloadMax = 64u << 20;

// The status bytes AA 01 become "AA01", the form the transcript uses. Four digits and the
// terminating null fit the buffer.
std::string StatusText(const uint8_t status[2]) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", status[0], status[1]);
    return text;
}

// Reads a decimal number of 1 or 2 digits that makes up the whole of `text`.
bool SmallNumber(const std::string& text, int& value) {
    // A text of the wrong length leaves value untouched, whereas a bad character leaves it partly
    // computed, so callers use value only after true.
    if (text.empty() || text.size() > 2) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // For "12" value goes 0, 1, 12. Leading zeros are accepted, so "07" gives 7, and the
        // largest result is 99.
        value = value * 10 + (c - '0');
    }
    return true;
}

// Runs the program with its arguments, output discarded, and waits at most limitMs for it.
// Returns its exit status, or -1 when it could not be started or had to be killed.
int RunAndWait(const std::string& program, const std::vector<std::string>& arguments, int limitMs) {
    // The pointers borrow the callers' strings, which outlive the spawn. The const_cast is there
    // because posix_spawnp takes an array of non-const char pointers, and the array has to end
    // with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The program is looked up in PATH when its name has no slash. Errors come back as the return
    // value, not in errno.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // Sleeps are counted here, not clock time, so the real limit can be somewhat longer than
    // limitMs. The caller is blocked meanwhile: the modem neither reads nor answers while this
    // runs.
    for (int waited = 0;; waited += 5) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // A child ended by a signal has no exit status and counts as a failure, -1.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (waited >= limitMs) {
            // The blocking waitpid after SIGKILL collects the child, which would otherwise remain
            // as a zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        // With no descriptors, poll is simply a 5 ms sleep.
        poll(nullptr, 0, 5);
    }
}

}  // namespace

ModemSim::ModemSim(SimOptions options) : o_(std::move(options)) {}

uint64_t ModemSim::Now() {
    // The clock's tick is 32 bits wide; extend it so that long lifetimes do not wrap.
    uint32_t tick = CurrentClock().TickMs();
    // Unsigned subtraction gives the right step across the wrap: from FFFFFFF0 to 00000010 it is
    // 32 ms. This holds as long as Now is called at least once per wrap (about 49 days), which the
    // loop in Run does many times a second.
    tickBase_ += static_cast<uint32_t>(tick - lastTick_);
    lastTick_ = tick;
    return tickBase_;
}

// The fields are ready-made JSON members without a leading comma, which is added here. Times in
// the transcript count from startMs_, not from the clock's own zero.
void ModemSim::Event(const std::string& name, const std::string& fields) {
    transcript_.Write(Now() - startMs_, "event", JsonText("event", name) + (fields.empty() ? "" : "," + fields));
}

void ModemSim::SetRegistry(bool present) {
    // The state is taken from com_ and location_ as they are now, so a departure must be recorded
    // before the return changes them.
    RegistryState state{o_.service, o_.instance, present, com_, location_};
    std::string fields = std::string("\"present\":") + (present ? "true" : "false") + "," + JsonNumber("com", com_);
    if (!o_.registryFile.empty()) {
        // Other simulated modems may share the file.
        std::string error;
        if (!MergeIntoRegistryFile(o_.registryFile, state, error)) {
            // A failed merge does not stop the modem. It is reported on stderr and in the
            // "registry" event, and the simulation goes on.
            std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
            fields += "," + JsonText("error", error);
        }
    }
    if (o_.wineRegistry) {
        // One "reg.exe import" costs one Wine process start; separate "reg.exe add" calls cost
        // one each.
        uint64_t before = Now();
        // The process id in the name keeps several simulators that share a registry file from
        // overwriting each other's import file.
        const std::string importFile = (o_.registryFile.empty() ? std::string("/tmp/fennwick-modemsim")
                                                                : o_.registryFile) +
                                       ".wine-import." + std::to_string(getpid()) + ".reg";
        std::string importError;
        // Stays -1 if the import file cannot be written, so that case is reported below in the
        // same way as a failed import.
        int rc = -1;
        if (WriteFileAtomically(importFile, WineImportText(state), importError))
            rc = RunAndWait(o_.wine, {"reg.exe", "import", importFile}, kWineCommandLimitMs);
        // Removed whether or not the import worked; RunAndWait has already waited for the reader
        // to end.
        unlink(importFile.c_str());
        fields += "," + JsonNumber("wine_ms", static_cast<int64_t>(Now() - before));
        if (rc != 0) {
            std::fprintf(stderr, "fennwick-modemsim: wine reg.exe import failed (%d)\n", rc);
            fields += "," + JsonNumber("wine_failed", rc);
        }
    }
    Event("registry", fields);
}

// Puts the modem on the bus, at the start and again after each reboot it returns from. On false
// the port is not up; Run then gives up at the start, while a failed return leaves the loop
// running without a port.
bool ModemSim::Serve() {
    std::string error;
    if (gadget_) {
        // On the bus again, with the product id of the mode it is in now.
        if (!gadget_->Attach(mode_, error)) {
            std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
            Event("error", JsonText("message", error));
            return false;
        }
    } else if (!pty_.Open(error) || !PointPortLink(o_.portsDir, com_, pty_.SlavePath(), error)) {
        std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
        Event("error", JsonText("message", error));
        // The pty may already be open when it was the link that failed, so it is closed here too.
        pty_.Close();
        return false;
    }
    // Cleared only once the port is up, since PumpOutput and the loop in Run use the port whenever
    // gone_ is false.
    gone_ = false;
    // A reboot forgets ATE0 and ATE1 and goes back to the configured echo, while mode_ keeps the
    // value that AT%MODE gave it.
    echo_ = o_.echo;
    SetRegistry(true);
    return true;
}

// Takes the modem off the bus and resets what it was doing. If it is gone already, the port is
// left alone and only the state is cleared again.
void ModemSim::Leave(bool forGood) {
    if (!gone_ && gadget_) {
        gadget_->Detach();  // off the bus: the host's tty hangs up and goes
    } else if (!gone_) {
        RemovePortLink(o_.portsDir, com_, pty_.SlavePath());
        pty_.Close();
    }
    gone_ = true;
    // Once set this stays set, so a return that is still queued finds it and does nothing.
    away_forever_ = away_forever_ || forGood;
    // What the modem had in hand is lost with the reboot.
    lineState_ = LineState::Commands;
    line_.clear();
    lineTooLong_ = false;
    skipLf_ = false;
    frame_.clear();
    archiveWaiting_ = false;
    growing_ = false;
    // Unsent bytes go, but actions stay: the return after a reboot is one of them and would be
    // lost if the whole queue were cleared.
    out_.erase(std::remove_if(out_.begin(), out_.end(), [](const OutItem& item) { return !item.action; }),
               out_.end());
    // The first item may have been half written. The offset belongs to that item and must not be
    // applied to the next one.
    headWritten_ = 0;
}

void ModemSim::LeaveAfterAnswer(bool forGood, uint64_t heldSince) {
    // A USB modem's OK is in the host's hands before the modem resets, whereas closing the pty
    // drops whatever the client has not read yet. So the modem leaves once its answer has been
    // read; kStalledOutputMs after its time to leave it goes all the same, so that a client that
    // never reads cannot hold it.
    const uint64_t now = Now();
    // When the modem has already left there is no port to ask, so nothing counts as unread.
    const int unread = gone_ ? 0 : gadget_ ? gadget_->UnreadByClient() : pty_.UnreadByClient();
    // If the wait began at 1000, the modem holds on up to 5999 and leaves at 6000 even with bytes
    // still unread.
    if (unread > 0 && (heldSince == 0 || now - heldSince < kStalledOutputMs)) {
        if (heldSince == 0) {
            heldSince = now;  // Now() starts at 1, so 0 means "not held yet"
            Event("leave-waits", JsonNumber("com", com_) + "," + JsonNumber("unread", unread));
        }
        // The retry goes to the front, ahead of the queued return. At the back, the modem would be
        // told to return before it had left. The gap counts from this run of the action, because
        // PumpOutput sets lastSentMs_ before calling it.
        out_.push_front(OutItem{{}, [this, forGood, heldSince]() { LeaveAfterAnswer(forGood, heldSince); }, 0,
                                kUnreadCheckMs, false});
        return;
    }
    std::string fields = JsonNumber("com", com_);
    if (heldSince != 0) fields += "," + JsonNumber("waited_ms", static_cast<int64_t>(now - heldSince));
    // Present only when the wait ran out, so the event shows how many bytes the client had not
    // read when the port closed.
    if (unread > 0) fields += "," + JsonNumber("unread", unread);
    if (forGood) fields += ",\"returns\":false";
    // The port is closed before the event is written, so a reader who sees "gone" in the
    // transcript finds it closed.
    Leave(forGood);
    Event("gone", fields);
}

void ModemSim::Queue(OutItem item) { out_.push_back(std::move(item)); }

// Gives the due time of the first item, the later of its absolute time and its gap after the last
// finished item, or 0 for an empty queue. With lastSentMs_ 1000, gapMs 300 and notBefore 1200 the
// result is 1300. Items behind the first wait for it even if their own time has passed.
uint64_t ModemSim::NextDue() {
    if (out_.empty()) return 0;
    return std::max(out_.front().notBefore, lastSentMs_ + out_.front().gapMs);
}

// Sends everything that is due and returns at the first item that has to wait or that the port
// does not accept.
void ModemSim::PumpOutput() {
    while (!out_.empty()) {
        uint64_t now = Now();
        if (now < NextDue()) return;
        if (out_.front().action) {
            // The action is moved out and popped before it runs, because it may itself push to
            // either end of the queue or erase from it.
            auto action = std::move(out_.front().action);
            out_.pop_front();
            headWritten_ = 0;
            // Set before the call, so that gaps of items behind the action count from the moment
            // it ran.
            lastSentMs_ = now;
            action();
            continue;
        }
        OutItem& head = out_.front();
        // Bytes queued for a port that has gone are dropped, so they cannot hold up the actions
        // behind them.
        if (gone_ || head.bytes.empty()) {
            out_.pop_front();
            headWritten_ = 0;
            continue;
        }
        ssize_t n = write(PortFd(), head.bytes.data() + headWritten_, head.bytes.size() - headWritten_);
        if (n > 0) {
            headWritten_ += static_cast<size_t>(n);
            headStalledSince_ = 0;
            // After a partial write the loop tries the rest at once. The item is logged and
            // removed only when its last byte is out, and the gap of the next item starts there.
            if (headWritten_ < head.bytes.size()) continue;
            if (head.logTx) transcript_.Write(now - startMs_, "tx", JsonText("bytes", head.bytes));
            out_.pop_front();
            headWritten_ = 0;
            lastSentMs_ = now;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Nobody reads the port and its queue is full: give up on this item after a while.
            if (headStalledSince_ == 0) {
                // The stall is timed from the first refused write, and each successful write
                // resets it. A client that reads slowly therefore keeps its answer, and only one
                // that takes nothing for more than 5 s loses it.
                headStalledSince_ = now;
            } else if (now - headStalledSince_ > kStalledOutputMs) {
                Event("output-dropped", JsonNumber("bytes", static_cast<int64_t>(head.bytes.size() - headWritten_)));
                out_.pop_front();
                headWritten_ = 0;
                headStalledSince_ = 0;
            }
            return;
        }
        // Any other failure drops the item, so that a broken port cannot block the queue. What
        // follows is tried on the next round of the loop.
        out_.pop_front();
        headWritten_ = 0;
        return;
    }
}

// The state is checked again for each byte, because one chunk can hold both "AT%LOAD" and the
// start of a frame, or a command that makes the modem leave or hang. In those last two cases the
// rest of the chunk is dropped.
void ModemSim::Feed(const uint8_t* bytes, size_t count) {
    // One reading of the clock for the whole chunk: these bytes arrived together.
    const uint64_t arrived = Now();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (gone_ || lineState_ == LineState::Stopped) return;
        if (lineState_ == LineState::Blocks) {
            if (frame_.empty() && b != 0xAA) {
                // Frames begin with AA. A command line here means the sender gave up the
                // transfer; anything else between frames (the LF after "AT%LOAD" CR) is dropped.
                if (b == 'A' || b == 'a') {
                    Event("transfer-abandoned", JsonNumber("block", blockNumber_ + 1));
                    // There is no continue here: the letter falls through to the code below and
                    // becomes the first character of the command line.
                    lineState_ = LineState::Commands;
                    skipLf_ = false;
                } else {
                    continue;
                }
            } else {
                // The first and last byte times give the arrival_ms of a data frame, and
                // CheckFrameTimeout measures silence from the last.
                if (frame_.empty()) firstFrameByteMs_ = arrived;
                frame_.push_back(b);
                lastFrameByteMs_ = arrived;
                continue;
            }
        }
        if (skipLf_ && b == '\n') {
            skipLf_ = false;
            continue;
        }
        skipLf_ = false;
        if (b == '\r' || b == '\n') {
            std::string line;
            // line_ is emptied before the line is handled, because handling it can call Leave,
            // which clears line_.
            line.swap(line_);
            bool tooLong = lineTooLong_;
            lineTooLong_ = false;
            // CR LF ends one line, not two: after CR, an LF that follows directly is skipped. An
            // LF alone also ends a line.
            skipLf_ = b == '\r';
            if (tooLong) {
                // Only the first 64 bytes are logged. The line is answered with ERROR and does not
                // reach HandleLine, so no rule sees it and it is not counted as a sending.
                transcript_.Write(Now() - startMs_, "rx", JsonText("cmd", line.substr(0, 64)) + ",\"too_long\":true");
                Queue(OutItem{kError, nullptr, 0, 0, true});
                continue;
            }
            HandleLine(line);
            continue;
        }
        if (line_.size() >= kLongestLine) {
            lineTooLong_ = true;
            continue;
        }
        line_ += static_cast<char>(b);
    }
    // Run once for the whole chunk, after all its bytes are in frame_. It may complete an archive
    // and call Feed again with what is left over.
    if (lineState_ == LineState::Blocks) TryFrames(false);
}

// Applies the scripted rules in a fixed order: hang or vanish, AnswerOn, Silent, Reply, then Late,
// which only adds a delay, then Error and Growing. A line that none of them settles is carried out
// by Execute. The order matters when several rules match the same line.
void ModemSim::HandleLine(const std::string& line) {
    // Any line end from the client, even an empty line, stops a growing reply, so this comes
    // before the check for an empty line.
    growing_ = false;
    if (line.empty()) return;
    const uint64_t now = Now();
    transcript_.Write(now - startMs_, "rx", JsonText("cmd", line));
    // Counts how often exactly this text has come, the present one included, so the first sending
    // is 1.
    const uint32_t sending = ++sendings_[line];

    // Finds the first rule of this kind that matches and still has uses left. A negative count has
    // no limit, because consume lowers only positive ones.
    auto find = [&](CommandRule::Kind kind) -> CommandRule* {
        for (auto& rule : o_.rules)
            if (rule.kind == kind && rule.count != 0 && rule.Matches(line)) return &rule;
        return nullptr;
    };
    auto consume = [](CommandRule* rule) {
        if (rule->count > 0) --rule->count;
    };

    for (const CommandRule& rule : o_.rules) {
        if (rule.kind != CommandRule::Kind::HangOn && rule.kind != CommandRule::Kind::VanishOn) continue;
        // These rules fire on one particular sending and not on the later ones: with number 2 the
        // first is handled as usual and the second triggers the rule.
        if (!rule.Matches(line) || sending != rule.number) continue;
        if (rule.kind == CommandRule::Kind::HangOn) {
            // The modem hangs: it keeps reading, and never answers anything again.
            lineState_ = LineState::Stopped;
            // Answers that have not been sent are dropped too. Actions stay, so a reboot already
            // queued still happens, and Leave then sets the modem back to reading commands.
            out_.erase(std::remove_if(out_.begin(), out_.end(), [](const OutItem& item) { return !item.action; }),
                       out_.end());
            Event("stopped", JsonText("cmd", line) + "," + JsonNumber("sending", sending));
        } else {
            const int com = com_;
            // The registry is updated while the port still exists, the same order as in a mode
            // switch.
            SetRegistry(false);
            Leave(true);
            Event("vanish", JsonText("cmd", line) + "," + JsonNumber("sending", sending) + "," + JsonNumber("com", com));
        }
        return;
    }
    // With number 3 the first two sendings are ignored, and from the third on the line passes to
    // the rules below.
    if (CommandRule* rule = find(CommandRule::Kind::AnswerOn); rule && sending < rule->number) {
        Event("ignored", JsonText("cmd", line) + "," + JsonNumber("sending", sending));
        return;
    }
    if (CommandRule* rule = find(CommandRule::Kind::Silent)) {
        consume(rule);
        Event("ignored", JsonText("cmd", line) + "," + JsonNumber("sending", sending));
        return;
    }
    if (CommandRule* rule = find(CommandRule::Kind::Reply)) {
        consume(rule);
        std::string all;
        for (size_t k = 0; k < rule->pieces.size(); ++k) {
            const ReplyPiece& piece = rule->pieces[k];
            all += piece.bytes;
            OutItem item{piece.bytes, nullptr, 0, piece.pauseMs, true};
            // The first pause counts from the arrival of the line, the others from the end of the
            // piece before. Pauses of 100 and 50 put the first piece at now + 100 and the second
            // 50 ms after the first has been written.
            if (k == 0) item.notBefore = now + piece.pauseMs, item.gapMs = 0;
            Queue(item);
        }
        // A scripted reply that contains OK also has the command's effect, such as a mode switch.
        // The pieces are joined for the search because OK may be split between two of them.
        // Execute's own reply and delay are dropped, and only its follow-up actions are queued.
        if (all.find(kOk) != std::string::npos) {
            std::vector<OutItem> after;
            uint32_t delay = 0;
            Execute(line, after, delay);
            for (auto& item : after) Queue(std::move(item));
        }
        return;
    }

    // The echo is queued first and without delay, so it goes out at once even when the answer is
    // late. Ignored lines and scripted replies have returned above and get no echo.
    if (echo_) Queue(OutItem{line + "\r", nullptr, 0, 0, true});
    uint32_t late = 0;
    if (CommandRule* rule = find(CommandRule::Kind::Late)) {
        consume(rule);
        late = rule->number;
    }
    if (CommandRule* rule = find(CommandRule::Kind::Error)) {
        consume(rule);
        Queue(OutItem{kError, nullptr, now + late, 0, true});
        return;
    }
    if (CommandRule* rule = find(CommandRule::Kind::Growing)) {
        growing_ = true;
        // The lateness is added so that a reply that starts late still has its full time to grow.
        growingUntil_ = now + late + kGrowingForMs;
        growingChunk_ = 0;
        const uint32_t interval = rule->number;
        Queue(OutItem{{}, [this, interval]() { GrowStep(interval); }, now + late, 0, false});
        return;
    }
    std::vector<OutItem> after;
    uint32_t delay = 0;
    std::string reply = Execute(line, after, delay);
    // Both delays add up: a Late rule of 500 and a programming delay of 2000 put the answer at now
    // + 2500.
    Queue(OutItem{reply, nullptr, now + late + delay, 0, true});
    // Queued behind the reply, so their gaps count from the reply's last byte and they cannot
    // overtake it.
    for (auto& item : after) Queue(std::move(item));
}

// Carries out one command and returns its answer. Anything that has to follow the answer goes into
// after, and delayMs tells how long the answer itself takes. Commands are compared exactly and
// with case, and an unknown one gets ERROR.
std::string ModemSim::Execute(const std::string& line, std::vector<OutItem>& after, uint32_t& delayMs) {
    auto starts = [&](const char* prefix, std::string& rest) {
        size_t n = std::strlen(prefix);
        // A line shorter than the prefix simply compares unequal, so no length check is needed.
        if (line.compare(0, n, prefix) != 0) return false;
        rest = line.substr(n);
        return true;
    };
    std::string rest;
    int number = 0;
    if (line == "AT") return kOk;
    if (line == "ATI")
        return "\r\nManufacturer: Fennwick simulated modem\r\nModel: BX470\r\nRevision: " + o_.version + "\r\n" + kOk;
    if (line == "ATE0" || line == "ATE1") {
        echo_ = line == "ATE1";
        return kOk;
    }
    if (line == "AT%MODE?") return "\r\n%MODE: " + std::to_string(mode_) + "\r\n" + kOk;
    if (line == "AT%USBMODEM?") return "\r\n%USBMODEM: " + std::to_string(usbModem_) + "\r\n" + kOk;
    if (starts("AT%MODE=", rest)) {
        // The number is checked before anything changes, so a refused command leaves the mode and
        // the registry as they were.
        if (!SmallNumber(rest, number)) return kError;
        mode_ = number;
        if (o_.reenumerate) {
            // The registry says "gone" and the port's link is removed before the OK leaves, so
            // nobody who reacts to the OK finds the old port or opens it again by its name (the
            // client that has it open keeps it until the modem leaves).
            SetRegistry(false);
            if (!gadget_) RemovePortLink(o_.portsDir, com_, pty_.SlavePath());
            // A negative returnTimes sets no limit. With returnTimes 2, the modem comes back while
            // switches_ is 0 or 1 and stays away when it is 2, which is why the count goes up
            // after the test.
            const bool forGood = o_.neverReturn || (o_.returnTimes >= 0 && switches_ >= o_.returnTimes);
            ++switches_;
            // The leave is queued before the return, and the return's gap runs from the moment the
            // modem really left, even if an unread answer held it for a while.
            after.push_back(OutItem{{}, [this, forGood]() { LeaveAfterAnswer(forGood, 0); }, 0, o_.reenumDelayMs,
                                    false});
            if (!forGood) {
                after.push_back(OutItem{{}, [this]() {
                                            // The modem may have vanished for good between the
                                            // queuing of this action and its turn.
                                            if (away_forever_) return;
                                            if (!o_.reenumComs.empty()) {
                                                // The last entry repeats: with ports 5 and 7 the
                                                // first return is on 5 and the second and later ones
                                                // are on 7.
                                                size_t k = std::min(reenumIndex_, o_.reenumComs.size() - 1);
                                                com_ = o_.reenumComs[k];
                                                ++reenumIndex_;
                                            }
                                            if (!o_.reenumLocation.empty()) location_ = o_.reenumLocation;
                                            // The port number and location are settled before this
                                            // call, because Serve links and registers the modem
                                            // under them.
                                            if (Serve())
                                                Event("reenumerate", JsonNumber("com", com_) + "," +
                                                                         JsonText("device", PortPath()));
                                        },
                                        0, o_.reenumGapMs, false});
            }
        }
        return kOk;
    }
    if (starts("AT%USBMODEM=", rest)) {
        if (!SmallNumber(rest, number)) return kError;
        usbModem_ = number;
        return kOk;
    }
    if (line == "AT+IPR=115200") return kOk;
    // The number is only checked for its form and is not kept.
    if (starts("AT%DEBUG=", rest)) return SmallNumber(rest, number) ? kOk : kError;
    if (line == "AT%NVCLEAN" || line == "AT%IFWR" || line == "AT%ICOMPAT" || line == "AT%IFLIST" ||
        line == "AT%CHIPID")
        return kOk;
    if (line == "AT+GMR") return "\r\nBX470-CAT14\r\n" + o_.firmware + "\r\n" + kOk;
    if (line == "AT+GSN") return "\r\n" + o_.imei + "\r\n" + kOk;
    if (line == "AT+BIVN") {
        std::string bivn = o_.bivnLine ? *o_.bivnLine
                                       : "BX470,A1,HW01,PLV,CAT14,20130611,1.0.7,8060,0,1," + o_.version + " ";
        return "\r\n" + bivn + "\r\n" + kOk;
    }
    if (line == "AT%LOAD") {
        // The transfer is accepted in mode 1 alone, so the sender has to switch with AT%MODE=1
        // first unless the modem started in that mode.
        if (mode_ != 1) return kError;
        lineState_ = LineState::Blocks;
        // Everything from an earlier transfer is cleared, including the arrival counts, so
        // rejection rules count afresh for each transfer. An archive that was loaded but not
        // programmed is given up.
        frame_.clear();
        headerDone_ = false;
        blockSize_ = archiveId_ = payloadLength_ = received_ = blockNumber_ = 0;
        header_.clear();
        payload_.clear();
        arrivals_.clear();
        archiveWaiting_ = false;
        return kOk;
    }
    if (line == "AT%PROG=2" || line == "AT%PROG=1") {
        // Needs a completely received archive. FinishArchive clears the flag, so a second AT%PROG
        // without a new transfer gets ERROR.
        if (!archiveWaiting_) return kError;
        FinishArchive();
        // The files are written already, and only the OK is held back, to imitate the time
        // programming takes.
        delayMs = o_.progDelayMs;
        return kOk;
    }
    return kError;
}

// Adds one piece to a reply that never gets a final OK, then queues its own next call. It stops
// when a line has arrived, the modem has left or the time is up, and steps still in the queue then
// do nothing.
void ModemSim::GrowStep(uint32_t interval) {
    if (!growing_ || gone_ || Now() > growingUntil_) return;
    char text[24];
    // The pieces read "\r\n+GROW:0000", " +GROW:0001" and so on. After 9999 the number starts
    // again at 0000, which keeps the text within the buffer.
    std::snprintf(text, sizeof text, "%s+GROW:%04u", growingChunk_ == 0 ? "\r\n" : " ",
                  static_cast<unsigned>(growingChunk_ % 10000));
    ++growingChunk_;
    Queue(OutItem{text, nullptr, 0, 0, false});
    // The next chunk follows while the reply is still wanted.
    Queue(OutItem{{}, [this, interval]() { GrowStep(interval); }, 0, interval, false});
}

// The first fitting entry wins. One without an archive id fits every archive, so it hides the
// entries listed after it.
uint32_t ModemSim::HeaderAckDelayMs(uint32_t archiveId) const {
    for (const auto& d : o_.headerAckDelays)
        if (!d.archiveId || *d.archiveId == archiveId) return d.ms;
    return 0;
}

void ModemSim::AnswerBlock(uint32_t block, bool header, const uint8_t status[2], const std::string& trailing,
                           uint32_t delayMs) {
    // The general delay skips header blocks and starts at block ackDelayFrom: with 3 and 50 ms,
    // blocks 1 and 2 are answered without it and block 3 onwards 50 ms later.
    uint32_t delay = (!header && o_.ackDelayMs && block >= o_.ackDelayFrom) ? o_.ackDelayMs : 0;
    delay += delayMs;
    // The length is given explicitly, so a status byte of zero would not cut the answer short.
    std::string bytes(reinterpret_cast<const char*>(status), 2);
    Queue(OutItem{bytes + trailing, nullptr, Now() + delay, 0, false});
}

// Takes as many whole frames from the front of frame_ as it holds: first the header block, then
// data blocks by count. The loop ends when more bytes are needed or the state changes. The settled
// flag matters only for the header and says that the sender has fallen silent.
void ModemSim::TryFrames(bool settled) {
    while (lineState_ == LineState::Blocks && !frame_.empty() && !gone_) {
        const uint64_t t = Now() - startMs_;
        if (!headerDone_) {
            HeaderVerdict verdict = ExamineHeaderBlock(frame_.data(), frame_.size(), settled);
            if (verdict.kind == HeaderVerdict::Kind::NeedMore) return;
            // Key 0 counts header blocks and keys from 1 count data blocks. Rejected arrivals
            // count as well.
            ++arrivals_[0];
            if (verdict.kind == HeaderVerdict::Kind::Rejected) {
                const uint8_t status[2] = {0xAA, verdict.status};
                AnswerBlock(0, true, status, {});
                transcript_.Write(t, "rx", "\"frame\":\"header\"," + JsonNumber("bytes", frame_.size()) + "," +
                                               JsonText("status", StatusText(status)));
                // A rejected header gives no length to skip, so everything collected is dropped
                // and the next AA starts a new one.
                frame_.clear();
                return;
            }
            // The archive header begins after four bytes of frame, the last two of which hold the
            // block size.
            const uint8_t* archive = frame_.data() + 4;
            // The id is the low 24 bits of the word at 0x10, so bytes 34 12 00 FF give 0x1234. A
            // header shorter than 0x14 does not contain that whole word, and the id is then 0.
            const uint32_t id = verdict.headerLength >= 0x14 ? (Le32(archive + 0x10) & 0xFFFFFF) : 0;
            const uint32_t payloadLength = Le32(archive + 8);
            std::string fields = "\"frame\":\"header\"," + JsonNumber("archive_id", id) + "," +
                                 JsonNumber("payload_length", payloadLength) + "," +
                                 JsonNumber("header_length", verdict.headerLength) + "," +
                                 JsonNumber("block_size", Le16(frame_.data() + 2));
            // Flash erased before the answer: the answer to this header block comes late.
            const uint32_t headerDelay = HeaderAckDelayMs(id);
            if (headerDelay > 0) fields += "," + JsonNumber("ack_delay_ms", headerDelay);
            const BlockRejection* injected = nullptr;
            // With times 2 the first and second arrivals are rejected and the third goes through.
            // If several rules fit, the last one is used.
            for (const auto& r : o_.rejections)
                if (r.block == 0 && arrivals_[0] <= r.times) injected = &r;
            if (injected) {
                AnswerBlock(0, true, injected->status, injected->trailing, headerDelay);
                transcript_.Write(t, "rx", fields + "," + JsonText("status", StatusText(injected->status)));
                frame_.erase(frame_.begin(), frame_.begin() + static_cast<long>(verdict.frameLength));
                // headerDone_ is still false, so the next frame is again taken as a header.
                continue;
            }
            headerDone_ = true;
            blockSize_ = Le16(frame_.data() + 2);
            archiveId_ = id;
            payloadLength_ = payloadLength;
            // Copied before frame_ is erased below, since archive points into frame_.
            header_.assign(archive, archive + verdict.headerLength);
            // The whole payload's room at once: a real modem takes every block at the same pace, while
            // a vector grown block by block copies all it holds at each doubling (at 4, 8 and 16 MB),
            // which on a busy machine held the simulator past the sender's 300 ms between blocks.
            if (payloadLength_ <= kReservedPayloadMax) payload_.reserve(payloadLength_);
            AnswerBlock(0, true, kAccepted, {}, headerDelay);
            transcript_.Write(t, "rx", fields + ",\"status\":\"AA01\"");
            frame_.erase(frame_.begin(), frame_.begin() + static_cast<long>(verdict.frameLength));
            // With no payload no data block will come, so the archive is complete at once and the
            // modem reads commands again.
            if (payloadLength_ == 0) {
                std::vector<uint8_t> rest;
                rest.swap(frame_);
                archiveWaiting_ = true;
                lineState_ = LineState::Commands;
                Event("loaded", JsonNumber("archive_id", archiveId_) + ",\"bytes\":0");
                Feed(rest.data(), rest.size());
                return;
            }
            continue;
        }

        const uint32_t block = blockNumber_ + 1;
        // The last block carries only what is left: a payload of 40000 in blocks of 16384 comes as
        // 16384, 16384 and 7232.
        const size_t n = std::min<size_t>(blockSize_, payloadLength_ - received_);
        const size_t length = DataFrameLength(n);
        // Checked as soon as two bytes are there, so a bad frame is answered without waiting for
        // its full length. Its end is unknown, so the whole buffer is dropped.
        if (frame_.size() >= 2 && frame_[1] != 0x00) {
            const uint8_t status[2] = {0xAA, kStatusBadFrame};
            AnswerBlock(block, false, status, {});
            transcript_.Write(t, "rx", "\"frame\":\"data\"," + JsonNumber("block", block) + "," +
                                           JsonNumber("bytes", frame_.size()) + ",\"status\":\"AA03\"");
            frame_.clear();
            return;
        }
        if (frame_.size() < length) return;
        // Counted before the checksum is tested, so a damaged frame also uses up one arrival of a
        // rejection rule.
        const int arrival = ++arrivals_[block];
        // The frame is complete but gets no answer: the sender sees the port go while it waits for
        // one.
        if (o_.vanishAtBlock == block) {
            const int com = com_;
            SetRegistry(false);
            Leave(true);
            Event("vanish", JsonNumber("block", block) + "," + JsonNumber("com", com));
            return;
        }
        if (o_.stopAtBlock == block) {
            lineState_ = LineState::Stopped;
            frame_.clear();
            Event("stopped", JsonNumber("block", block));
            return;
        }
        // How long the frame took to arrive, from its first byte to its last: on a pseudo-terminal
        // a 16 KB block comes in pieces of at most 4 KB, each handed over by the kernel.
        std::string fields = "\"frame\":\"data\"," + JsonNumber("block", block) + "," + JsonNumber("bytes", n) + "," +
                             JsonNumber("arrival_ms", static_cast<int64_t>(lastFrameByteMs_ - firstFrameByteMs_));
        // The checksum covers everything but the last two bytes, which hold it in little-endian
        // order.
        if (FrameChecksum(frame_.data(), length - 2) != Le16(frame_.data() + length - 2)) {
            const uint8_t status[2] = {0xAA, kStatusBadChecksum};
            AnswerBlock(block, false, status, {});
            transcript_.Write(t, "rx", fields + ",\"status\":\"AA02\"");
            // The length is known here, so only this frame goes. blockNumber_ has not moved, and
            // the next frame is taken as a repeat of the same block.
            frame_.erase(frame_.begin(), frame_.begin() + static_cast<long>(length));
            continue;
        }
        const BlockRejection* injected = nullptr;
        for (const auto& r : o_.rejections)
            if (r.block == block && arrival <= r.times) injected = &r;
        if (injected) {
            AnswerBlock(block, false, injected->status, injected->trailing);
            transcript_.Write(t, "rx", fields + "," + JsonText("status", StatusText(injected->status)));
            frame_.erase(frame_.begin(), frame_.begin() + static_cast<long>(length));
            continue;
        }
        // The data starts after the two leading bytes. Nothing is added for a refused block, so a
        // repeat cannot put its data in twice.
        payload_.insert(payload_.end(), frame_.begin() + 2, frame_.begin() + 2 + static_cast<long>(n));
        received_ += static_cast<uint32_t>(n);
        blockNumber_ = block;
        AnswerBlock(block, false, kAccepted, {});
        transcript_.Write(t, "rx", fields + ",\"status\":\"AA01\"");
        frame_.erase(frame_.begin(), frame_.begin() + static_cast<long>(length));
        if (received_ == payloadLength_) {
            std::vector<uint8_t> rest;
            // Bytes behind the last frame already belong to a command. They are moved out of
            // frame_ and fed again after the state has changed, so they are read as text.
            rest.swap(frame_);
            archiveWaiting_ = true;
            lineState_ = LineState::Commands;
            Event("loaded", JsonNumber("archive_id", archiveId_) + "," + JsonNumber("bytes", received_));
            Feed(rest.data(), rest.size());
            return;
        }
    }
}

void ModemSim::CheckFrameTimeout() {
    if (lineState_ != LineState::Blocks || frame_.empty()) return;
    // Measured from the last byte, so a slow frame is left alone as long as bytes keep coming.
    const uint64_t idle = Now() - lastFrameByteMs_;
    if (!headerDone_) {
        if (idle >= kHeaderSettleMs) TryFrames(true);
        return;
    }
    if (idle < o_.frameTimeoutMs) return;
    const uint32_t block = blockNumber_ + 1;
    const uint8_t status[2] = {0xAA, kStatusBadFrame};
    Event("frame-timeout", JsonNumber("block", block) + "," + JsonNumber("bytes", frame_.size()));
    // The sender is told that the frame was bad, and the part received is dropped. The block
    // number stays, so the same block is expected again.
    AnswerBlock(block, false, status, {});
    frame_.clear();
}

void ModemSim::FinishArchive() {
    archiveWaiting_ = false;
    std::string fields = JsonNumber("archive_id", archiveId_) + "," + JsonNumber("bytes", payload_.size());
    if (!o_.storeDir.empty()) {
        // The name is the archive id alone, so two archives with the same id are written to the
        // same files.
        const std::string base = o_.storeDir + "/" + std::to_string(archiveId_);
        std::string error;
        // The header is written only if the payload was. A failure shows in the event and on
        // stderr, while AT%PROG is still answered with OK.
        bool ok = WriteFileAtomically(base + ".bin", std::string(payload_.begin(), payload_.end()), error) &&
                  WriteFileAtomically(base + ".header.bin", std::string(header_.begin(), header_.end()), error);
        fields += "," + JsonText("file", base + ".bin");
        if (!ok) {
            std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
            fields += "," + JsonText("error", error);
        }
    }
    Event("programmed", fields);
}

// Sets up the files and the port, runs the loop until a stop byte or the end of the lifetime, then
// takes everything down. Returns 1 if the start fails and 0 after a run.
int ModemSim::Run(int stopFd) {
    // Set before the first Now, so that the clock's present value is not counted as elapsed time.
    // Starting tickBase_ at 1 keeps every time above 0, which headStalledSince_ and heldSince use
    // for "not set".
    lastTick_ = CurrentClock().TickMs();
    tickBase_ = 1;
    startMs_ = Now();
    // Commands change these working copies and leave the options alone, so the configured values
    // stay available.
    mode_ = o_.mode;
    usbModem_ = o_.usbModem;
    echo_ = o_.echo;
    com_ = o_.com;
    location_ = o_.location;

    std::string error;
    // Opened before anything that can write an event.
    if (!transcript_.Open(o_.transcriptFile)) {
        std::fprintf(stderr, "fennwick-modemsim: cannot write the transcript %s\n", o_.transcriptFile.c_str());
        return 1;
    }
    if (!o_.storeDir.empty() && !MakeFolders(o_.storeDir)) {
        std::fprintf(stderr, "fennwick-modemsim: cannot make the store folder %s\n", o_.storeDir.c_str());
        return 1;
    }
    if (!o_.pidFile.empty() &&
        !WriteFileAtomically(o_.pidFile, std::to_string(getpid()) + "\n", error)) {
        std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
        return 1;
    }
    if (!o_.gadget.empty()) {
        GadgetSettings settings;
        settings.name = o_.gadget;
        settings.controller = o_.udc;
        settings.vendor = o_.gadgetVendor;
        settings.product = o_.gadgetProduct;
        settings.downloadProduct = o_.gadgetDownloadProduct;
        settings.serial = o_.gadgetSerial;
        gadget_ = std::make_unique<GadgetDevice>(settings);
        if (!gadget_->Create(error)) {
            std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
            gadget_.reset();
            // Each failure after the pid file was written removes it again, so the file does not
            // name a process that has ended.
            if (!o_.pidFile.empty()) unlink(o_.pidFile.c_str());
            return 1;
        }
    }
    if (!Serve()) {
        gadget_.reset();
        if (!o_.pidFile.empty()) unlink(o_.pidFile.c_str());
        return 1;
    }
    // Written only after Serve, so whoever waits for the file finds the port open. It holds the
    // port number and the device path on two lines, and failing to write it does not stop the
    // modem.
    if (!o_.readyFile.empty() &&
        !WriteFileAtomically(o_.readyFile, std::to_string(com_) + "\n" + PortPath() + "\n", error)) {
        std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
    }
    Event("ready", JsonNumber("com", com_) + "," + JsonText("device", PortPath()) + "," +
                       JsonNumber("pid", getpid()));
    // One line for a person who started it by hand: where the modem is and where its files are.
    std::string where = gadget_ ? "USB gadget " + o_.gadget + " on " + o_.udc : "ports folder " + o_.portsDir;
    if (!o_.registryFile.empty()) where += ", registry " + o_.registryFile;
    if (!o_.storeDir.empty()) where += ", programmed archives in " + o_.storeDir;
    const std::string lifetime =
        o_.maxLifetimeS ? "; it ends by itself after " + std::to_string(o_.maxLifetimeS) + " s (--max-lifetime)" : "";
    std::printf("fennwick-modemsim: ready on COM%d (%s); %s. Ctrl-C or kill %d ends it%s.\n", com_,
                PortPath().c_str(), where.c_str(), static_cast<int>(getpid()), lifetime.c_str());
    // stdout is fully buffered when it is not a terminal, so without this a program reading it
    // would not get the line until the modem ends.
    std::fflush(stdout);

    const char* reason = "lifetime";
    uint8_t buffer[65536];
    while (true) {
        uint64_t now = Now();
        // Widened to 64 bits before the multiplication, because in 32 bits it would overflow from
        // 4294968 s on.
        if (o_.maxLifetimeS && now - startMs_ >= static_cast<uint64_t>(o_.maxLifetimeS) * 1000) {
            std::fprintf(stderr, "fennwick-modemsim: ending by itself: its lifetime of %u s (--max-lifetime) has passed\n",
                         static_cast<unsigned>(o_.maxLifetimeS));
            break;
        }
        PumpOutput();
        CheckFrameTimeout();

        int timeout = 50;
        // The wait is at most 50 ms and shorter if something is due sooner: an item due in 12 ms
        // gives 12, an overdue one gives 0.
        if (uint64_t due = NextDue(); due) timeout = static_cast<int>(std::min<uint64_t>(timeout, due > now ? due - now : 0));
        if (lineState_ == LineState::Blocks && !frame_.empty()) {
            // Wakes the loop in time for CheckFrameTimeout, which uses the same two limits.
            uint64_t limit = lastFrameByteMs_ + (headerDone_ ? o_.frameTimeoutMs : kHeaderSettleMs);
            timeout = static_cast<int>(std::min<uint64_t>(timeout, limit > now ? limit - now : 0));
        }
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        if (!gone_) {
            fds[1].fd = PortFd();
            fds[1].events = POLLIN;
            // Room for output is asked for only when bytes are due now. A port is nearly always
            // writable, so asking all the time would make poll return at once and the loop spin.
            if (!out_.empty() && !out_.front().action && NextDue() <= now) fds[1].events |= POLLOUT;
            count = 2;
        }
        int ready = poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) break;
        // Covers both a timeout and an interruption by a signal. In the second case the stop byte
        // is waiting in the pipe and is seen on the next round.
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) {
            reason = "signal";
            break;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            ssize_t n = read(PortFd(), buffer, sizeof buffer);
            if (n > 0) Feed(buffer, static_cast<size_t>(n));
        }
        // gone_ is tested again because Feed may just have made the modem vanish, and a port it
        // left on purpose must not be reopened.
        if (gadget_ && count == 2 && !gone_ && (fds[1].revents & (POLLHUP | POLLERR))) {
            // The gadget's tty was hung up while the modem stays on the bus: take it up again,
            // unhurried, so that a tty that keeps reporting it cannot spin this loop.
            std::string reopenError;
            if (!gadget_->Reopen(reopenError)) Event("error", JsonText("message", reopenError));
            else Event("reopened", JsonText("device", PortPath()));
            poll(nullptr, 0, 20);
        }
    }

    // "exit" is the transcript's last line and the pid file goes last: once either is seen, the
    // link is gone and the registry says so.
    if (!gone_) {
        Leave(true);
        SetRegistry(false);
    }
    gadget_.reset();  // out of configfs
    if (!o_.readyFile.empty()) unlink(o_.readyFile.c_str());
    Event("exit", JsonText("reason", reason));
    if (!o_.pidFile.empty()) unlink(o_.pidFile.c_str());
    return 0;
}

}  // namespace fennwick::sim
