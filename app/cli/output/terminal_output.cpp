#include "app/cli/output/terminal_output.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/cli/platform/console.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/output/session_words.h"
#include "app/cli/output/text_encoding.h"
#include "common/clock.h"

namespace fennwick::cli {

namespace {
constexpr int kMinBarWidth = 10;
constexpr int kMaxBarWidth = 40;
constexpr uint32_t kShowSilenceS = 2;

// The first `limit` characters of a UTF-8 text.
std::string CutToCodePoints(const std::string& utf8, size_t limit) {
    size_t count = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && count++ == limit) return utf8.substr(0, i);
    }
    return utf8;
}
constexpr uint32_t kPipedSilenceStepS = 10;

// A failed write of the engine's once the modem was told to return to normal mode: the modem
// leaves the bus as it restarts, as it should.
bool ModemLeftTheBus(EngineStep step, LogStream stream, std::string_view line) {
    return stream == LogStream::Err && (step == EngineStep::kSwitchToNormal || step == EngineStep::kFinish) &&
           line.find("WriteFile") != std::string_view::npos;
}
}

TerminalOutput::TerminalOutput(OutputMode mode, std::FILE* out, std::FILE* err)
    : mode_(mode), out_(out), err_(err) {}

TerminalOutput::~TerminalOutput() {
    FinishBar();
    CloseLog();
}

bool TerminalOutput::OpenLog(const std::string& path, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!log_.OpenNamed(path, error)) return false;
    logPath_ = log_.Path();
    return true;
}

bool TerminalOutput::CreateLogInStateFolder(const std::string& name, std::string& error) {
    std::lock_guard lock(mutex_);
    if (!log_.CreateInStateFolder(name, error)) return false;
    logPath_ = log_.Path();
    return true;
}

std::string TerminalOutput::LogProblem() {
    std::lock_guard lock(mutex_);
    return log_.Problem();
}

std::string TerminalOutput::CloseLog() {
    std::lock_guard lock(mutex_);
    log_.Close();
    if (log_.Removed()) logPath_.clear();
    return log_.Problem();
}

void TerminalOutput::PrintLocked(std::FILE* stream, std::string_view text) {
    ClearBarLocked();
    // A line from another thread while a question waits: above the question, then the question again.
    const bool aboveQuestion = !openQuestion_.empty() && (stream == questionStream_ || mode_.terminal);
    if (aboveQuestion) {
        std::fputs(mode_.terminal ? "\r\033[K" : "\n", questionStream_);
        std::fflush(questionStream_);
    }
    // Every line may quote outside text: nothing in it reaches the terminal as a control.
    const std::string shown = EscapeControls(Utf8FromEngineText(text), LineBreaks::kKeep);
    std::fwrite(shown.data(), 1, shown.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (aboveQuestion) {
        std::fwrite(openQuestion_.data(), 1, openQuestion_.size(), questionStream_);
        std::fflush(questionStream_);
    }
    if (barActive_ && !asking_) DrawBarLocked();
}

void TerminalOutput::ClearBarLocked() {
    if (!barShown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    barShown_ = false;
}

namespace {
// The bar's own width at a terminal: what is left after the counter, the clock and room for a
// phase of about 40 characters, between 10 and 40.
constexpr int kPhaseRoom = 40;
constexpr int kCounterAndClock = 16;

std::string Replaced(std::string text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

}  // namespace

size_t CodePoints(std::string_view utf8) {
    size_t count = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::string FitPhase(const std::string& phase, size_t room) {
    if (CodePoints(phase) <= room) return phase;
    std::string shorter = phase;
    const std::pair<std::string_view, std::string_view> kShorter[] = {
        {" the modem", ""}, {"das Modem ", ""}, {".wrapped", ""}, {" to normal mode", " to normal"},
        {" to download mode", " to download"}, {" in den Download-Modus", ""}, {".bin", ""},
    };
    for (const auto& [what, with] : kShorter) {
        shorter = Replaced(shorter, what, with);
        if (CodePoints(shorter) <= room) return shorter;
    }
    while (CodePoints(shorter) > room) {
        const size_t space = shorter.rfind(' ');
        if (space == std::string::npos) return {};
        shorter.resize(space);
    }
    return shorter;
}

std::string BarLine(const BarParts& parts, int columns) {
    const int usable = std::max(columns, 20) - 1;
    const int width = std::clamp(usable - 2 - kCounterAndClock - kPhaseRoom, kMinBarWidth, kMaxBarWidth);
    const int filled = std::clamp(parts.position, 0, 100) * width / 100;
    std::string line;
    if (parts.bar) {
        line = "[";
        line.append(static_cast<size_t>(filled), '#');
        line.append(static_cast<size_t>(width - filled), '.');
        line += "] " + parts.counter;
    }
    if (!parts.elapsed.empty()) line += (line.empty() ? "" : "  ") + parts.elapsed;
    const auto left = [&line, usable]() {
        return static_cast<size_t>(std::max(0, usable - static_cast<int>(CodePoints(line))));
    };
    // The phase in the room the note leaves it: the whole note where both fit, else its short form.
    std::string note = parts.silence.empty() ? std::string() : "  " + parts.silence;
    const std::string phase = parts.phase.empty() ? std::string() : EscapeControls(parts.phase);
    const auto phaseIn = [&phase](size_t room) { return room > 2 ? FitPhase(phase, room - 2) : std::string(); };
    std::string shownPhase = phaseIn(left());
    if (!note.empty()) {
        if (!shownPhase.empty() && CodePoints(shownPhase) == CodePoints(phase) && CodePoints(phase) + 2 + CodePoints(note) <= left()) {
            // both whole
        } else if (!parts.silenceShort.empty() && CodePoints(parts.silenceShort) + 2 <= left()) {
            note = "  " + parts.silenceShort;
            shownPhase = phaseIn(left() - CodePoints(note));
        } else {
            note.clear();
        }
    }
    if (!shownPhase.empty()) line += (line.empty() ? "" : "  ") + shownPhase;
    line += note;
    return CutToCodePoints(line, static_cast<size_t>(usable));
}

void TerminalOutput::DrawBarLocked() {
    if (mode_.json || !mode_.terminal || mode_.quiet || asking_) return;
    BarParts parts;
    parts.position = position_;
    parts.counter = counter_;
    if (timing_) {
        const uint32_t seconds = (CurrentClock().TickMs() - startTick_) / 1000;
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%02u:%02u", seconds / 60, seconds % 60);
        parts.elapsed = elapsed;
    }
    parts.bar = !progressHidden_;
    parts.phase = phase_.Shown();
    parts.silence = silence_;
    parts.silenceShort = silenceShort_;
    std::fputs(("\r\033[K" + BarLine(parts, TerminalColumns())).c_str(), out_);
    std::fflush(out_);
    barShown_ = true;
}

void TerminalOutput::Line(std::string_view text) {
    if (mode_.json || mode_.quiet) return;
    std::lock_guard lock(mutex_);
    PrintLocked(out_, text);
}

void TerminalOutput::ResultLine(std::string_view text, bool toError) {
    if (mode_.json) return;
    std::lock_guard lock(mutex_);
    PrintLocked(toError ? err_ : out_, text);
}

void TerminalOutput::Error(std::string_view text) {
    if (mode_.quiet && !mode_.json) return;
    std::lock_guard lock(mutex_);
    if (mode_.json) {
        PrintLocked(out_, JsonLine().Text("type", "error").Text("text", text).Str());
    } else {
        PrintLocked(err_, text);
    }
}

void TerminalOutput::Json(const JsonLine& line) {
    if (!mode_.json) return;
    std::lock_guard lock(mutex_);
    PrintLocked(out_, line.Str());
}

void TerminalOutput::Port(std::string_view text, std::string_view label) {
    std::lock_guard lock(mutex_);
    const std::string_view shown = mode_.json ? text : label;
    if (shown == port_) return;
    port_ = shown;
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "port").Text("text", text).Str());
    else if (!mode_.quiet)
        PrintLocked(out_, Pick("Port: ", "Anschluss: ") + std::string(label));
}

void TerminalOutput::Status(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text == status_) return;
    status_ = text;
    if (const std::string file = DownloadingFileName(text); !file.empty() && file != lastFile_) {
        lastFile_ = file;
        ++fileIndex_;
    }
    const std::string words = StatusWords(Utf8FromEngineText(text), mode_.language, fileIndex_);
    // While the engine's step names the phase, the status text does not move it. The status
    // belongs to the step the engine announced last: in its closing steps it is not the work's.
    const std::string before = phase_.Shown();
    SessionStep event;
    event.name = std::string(text);
    event.step = phase_.step;
    phase_.OnStatus(event, words);
    const bool samePhase = phase_.Shown() == before || words == covers_;
    if (words != covers_) covers_.clear();
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "status").Text("text", text).Text("words", words).Str());
    else if (mode_.quiet || samePhase)
        return;
    else if (IsPassedText(text) && !(mode_.terminal && barActive_))
        return;  // the run's result line says it
    else if (mode_.terminal && barActive_)
        DrawBarLocked();  // the phase is on the bar's line
    else
        PrintLocked(out_, Pick("Status: ", "Status: ") + words);
}

void TerminalOutput::Step(const SessionStep& step) {
    std::lock_guard lock(mutex_);
    if (frozen_) {
        phase_.step = step.step;
        return;
    }
    const std::string before = phase_.Shown();
    const int progressBefore = phase_.workProgress;
    phase_.OnEngineStep(step, mode_.language);
    // The engine's closing progress, posted just before its closing step, was taken back.
    if (phase_.workProgress != progressBefore) {
        BarPositionLocked(phase_.workProgress);
        CounterLocked(std::to_string(phase_.workProgress) + "/100");
    }
    if (phase_.Shown() != before) ShowPhaseLocked(phase_.Shown());
}

void TerminalOutput::Progress(const SessionStep& step) {
    std::lock_guard lock(mutex_);
    if (frozen_ || !phase_.OnProgress(step)) return;
    BarPositionLocked(phase_.workProgress);
    CounterLocked(std::to_string(phase_.workProgress) + "/100");
}

std::string TerminalOutput::StatusText() {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string TerminalOutput::PhaseText() {
    std::lock_guard lock(mutex_);
    return phase_.Shown();
}

std::string TerminalOutput::WorkPhaseText() {
    std::lock_guard lock(mutex_);
    return phase_.workPhase;
}

void TerminalOutput::SaidAlready(std::string_view words) {
    std::lock_guard lock(mutex_);
    covers_ = words;
}

void TerminalOutput::Phase(std::string_view words) {
    std::lock_guard lock(mutex_);
    if (words == phase_.Shown()) return;
    phase_.OnOwnPhase(std::string(words));
    ShowPhaseLocked(words);
}

void TerminalOutput::ShowPhaseLocked(std::string_view words) {
    const std::string shown(words);
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "phase").Text("words", shown).Str());
    else if (mode_.quiet)
        return;
    else if (mode_.terminal && barActive_)
        DrawBarLocked();
    else
        PrintLocked(out_, "Status: " + shown);
}

void TerminalOutput::Beat() {
    std::lock_guard lock(mutex_);
    if (mode_.json || !mode_.terminal || mode_.quiet) return;
    silence_.clear();
    barActive_ = true;
    DrawBarLocked();
}

void TerminalOutput::Tick() {
    if (!TerminalResized()) return;
    std::lock_guard lock(mutex_);
    if (barShown_ && barActive_) DrawBarLocked();
}

void TerminalOutput::State(std::string_view name) {
    if (!mode_.json) return;
    std::lock_guard lock(mutex_);
    PrintLocked(out_, JsonLine().Text("type", "state").Text("value", name).Str());
}

void TerminalOutput::Message(std::string_view kind, std::string_view text) {
    std::lock_guard lock(mutex_);
    const std::string words = MessageWords(kind, Utf8FromEngineText(text), mode_.language);
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "message").Text("kind", kind).Text("text", text).Text("words", words).Str());
    else if (!mode_.quiet && !IsPassedText(text))  // the run's result line says it
        PrintLocked(out_, words);
}

void TerminalOutput::BarPosition(int position) {
    std::lock_guard lock(mutex_);
    BarPositionLocked(position);
}

void TerminalOutput::BarPositionLocked(int position) {
    // The form empties its bar when a run ends; a person keeps seeing where it got to.
    if (position == 0 && frozen_) return;
    position_ = position;
    if (position > 0) barActive_ = true;
    if (barActive_) DrawBarLocked();
}

void TerminalOutput::Counter(std::string_view text) {
    std::lock_guard lock(mutex_);
    CounterLocked(text);
}

void TerminalOutput::CounterLocked(std::string_view text) {
    if (text == counter_) return;
    if (frozen_ && text == "0/100") return;  // see BarPosition
    counter_ = text;
    if (mode_.json) return;
    if (mode_.terminal) {
        if (barActive_) DrawBarLocked();
    } else if (!mode_.quiet && (barActive_ || text != "0/100")) {
        // Piped: a line at each tenth of the way (and at the end), not at each value.
        const int value = std::atoi(std::string(text).c_str());
        const int tenth = value / 10;
        if (tenth != pipedTenth_ || value == 100) {
            pipedTenth_ = tenth;
            PrintLocked(out_, Pick("Progress: ", "Fortschritt: ") + std::string(text));
        }
    }
}

void TerminalOutput::EngineProgress(int value) {
    if (!mode_.json) return;
    std::lock_guard lock(mutex_);
    if (value == lastEngineProgress_) return;  // one object per new value
    lastEngineProgress_ = value;
    PrintLocked(out_, JsonLine().Text("type", "progress").Number("value", value).Str());
}

void TerminalOutput::LogText(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (log_.IsOpen()) log_.Write(text.data(), text.size());
}

void TerminalOutput::Log(LogStream stream, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (log_.IsOpen()) {
        const std::string shown = EscapeEngineText(line) + "\n";
        log_.Write(shown.data(), shown.size());
    }
    if (mode_.json) {
        PrintLocked(out_, JsonLine()
                              .Text("type", "log")
                              .Text("stream", stream == LogStream::Err ? "err" : "out")
                              .Text("text", line)
                              .Str());
        return;
    }
    // The trace is shown live only with -v (its lines are in the log file in any case).
    if (!mode_.verbose || mode_.quiet) return;
    if (ModemLeftTheBus(phase_.step, stream, line)) {
        std::string_view what = line;
        if (const size_t at = what.find("WriteFile"); at != std::string_view::npos) what = what.substr(at);
        PrintLocked(out_, Pick("  the modem left the bus after its switch to normal mode, as expected (",
                               "  das Modem hat nach dem Wechsel in den Normalmodus den Bus verlassen, wie erwartet (") +
                              std::string(what) + ")");
        return;
    }
    PrintLocked(stream == LogStream::Err ? err_ : out_, "  " + std::string(line));
}

void TerminalOutput::FreezeBar() {
    std::lock_guard lock(mutex_);
    frozen_ = true;
    phase_.OnEngineReturned();  // the status texts say what follows
}

void TerminalOutput::StartTiming() {
    std::lock_guard lock(mutex_);
    timing_ = true;
    startTick_ = CurrentClock().TickMs();
}

void TerminalOutput::HideProgress() {
    std::lock_guard lock(mutex_);
    progressHidden_ = true;
}

void TerminalOutput::FinishBar() {
    std::lock_guard lock(mutex_);
    if (barShown_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        barShown_ = false;
    }
    barActive_ = false;
}

void TerminalOutput::EndBar(std::string_view words) {
    std::lock_guard lock(mutex_);
    if (mode_.terminal && !mode_.json && !mode_.quiet && (barShown_ || barActive_)) {
        phase_.endWords = words;
        silence_.clear();
        silenceShort_.clear();
        barActive_ = true;
        DrawBarLocked();
    }
    if (barShown_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        barShown_ = false;
    }
    barActive_ = false;
}

void TerminalOutput::WaitingLocked(uint32_t seconds, uint32_t fromS, const std::string& note,
                                   const std::string& line, const JsonLine& json) {
    const uint32_t previous = lastSilentS_;
    lastSilentS_ = seconds;
    const bool shown = seconds >= fromS;
    if (mode_.json) {
        if (shown && seconds != previous) PrintLocked(out_, json.Str());
        return;
    }
    if (mode_.quiet) return;
    if (mode_.terminal) {
        silence_ = shown ? note : std::string();
        barActive_ = true;
        DrawBarLocked();
        return;
    }
    if (seconds >= kPipedSilenceStepS && seconds / kPipedSilenceStepS != previous / kPipedSilenceStepS)
        PrintLocked(out_, line);
}

void TerminalOutput::Heartbeat(uint32_t silentS, uint32_t limitS) {
    std::lock_guard lock(mutex_);
    const std::string s = std::to_string(silentS), limit = std::to_string(limitS);
    // A silence within the step's expected quiet (a mode switch's pause) is no news on the screen.
    const uint32_t expected = ExpectedQuietS(phase_.step);
    silenceShort_ = Pick("no answer ", "keine Antwort ") + s + " s";
    if (!mode_.json && silentS <= expected) silentS = 0;
    WaitingLocked(silentS, kShowSilenceS,
                  Pick("no answer for ", "keine Antwort seit ") + s + " s (" + Pick("limit ", "Grenze ") + limit + " s)",
                  Pick("Waiting for the modem at \"", "Warten auf das Modem bei \"") + phase_.Shown() + "\": " +
                      Pick("no answer for ", "keine Antwort seit ") + s + " s (" +
                      Pick("the run ends after ", "der Lauf endet nach ") + limit + " s)",
                  JsonLine()
                      .Text("type", "waiting")
                      .Text("status", status_)
                      .Text("words", phase_.Shown())
                      .Number("silent_s", silentS)
                      .Number("limit_s", limitS));
}

void TerminalOutput::Stopping(uint32_t waitedS, uint32_t limitS) {
    std::lock_guard lock(mutex_);
    const std::string s = std::to_string(waitedS), limit = std::to_string(limitS);
    silenceShort_ = "stopping: " + s + " s";
    WaitingLocked(waitedS, 1, "stopping: " + s + " s (at most " + limit + " s)",
                  "Stopping the update: waiting " + s + " s for the engine to end (at most " + limit + " s)",
                  JsonLine()
                      .Text("type", "stopping")
                      .Text("status", status_)
                      .Number("waited_s", waitedS)
                      .Number("limit_s", limitS));
}

void TerminalOutput::EndQuestion() {
    std::lock_guard lock(mutex_);
    asking_ = false;
    openQuestion_.clear();
}

void TerminalOutput::Ask(std::string_view question) {
    std::lock_guard lock(mutex_);
    if (barShown_) {
        // The question gets a line of its own below the bar, which stays as it was.
        std::fputc('\n', out_);
        barShown_ = false;
    }
    asking_ = true;
    const std::string utf8 = EscapeControls(Utf8FromEngineText(question), LineBreaks::kKeep);
    std::FILE* stream = mode_.json ? err_ : out_;
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
    if (!utf8.empty() && utf8.back() != '\n') {
        openQuestion_ = utf8;
        questionStream_ = stream;
    } else {
        openQuestion_.clear();  // answered
    }
}

TerminalLogSink::~TerminalLogSink() { Flush(); }

void TerminalLogSink::Write(LogStream stream, const char* bytes, size_t count) {
    std::lock_guard lock(mutex_);
    std::string& pending = pending_[stream == LogStream::Err ? 1 : 0];
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            if (!pending.empty()) output_.Log(stream, pending);
            pending.clear();
        } else if (c != '\r') {
            pending += c;
        }
    }
    // A line that never ends (a growing reply) still reaches the user in bounded pieces.
    if (pending.size() > 4096) {
        output_.Log(stream, pending);
        pending.clear();
    }
}

void TerminalLogSink::Flush() {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < 2; ++i) {
        if (!pending_[i].empty()) output_.Log(i == 1 ? LogStream::Err : LogStream::Out, pending_[i]);
        pending_[i].clear();
    }
}

}  // namespace fennwick::cli
