#include "app/cli/output/terminal_output.h"

#include <algorithm>

#include "app/cli/platform/console.h"
#include "app/cli/output/outside_text.h"
#include "app/cli/output/text_encoding.h"
#include "common/clock.h"

namespace fennwick::cli {

namespace {
constexpr int kMinBarWidth = 10;
constexpr int kMaxBarWidth = 40;
constexpr uint32_t kShowSilenceS = 2;

// The number of characters (code points) of a UTF-8 text.
size_t CodePoints(std::string_view utf8) {
    size_t count = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The first `limit` characters of a UTF-8 text.
std::string CutToCodePoints(const std::string& utf8, size_t limit) {
    size_t count = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && count++ == limit) return utf8.substr(0, i);
    }
    return utf8;
}
constexpr uint32_t kPipedSilenceStepS = 10;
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

void TerminalOutput::DrawBarLocked() {
    if (mode_.json || !mode_.terminal || mode_.quiet || asking_) return;
    // "[####......] 57/100  01:23  no answer for 4 s (limit 300 s)  sending modem.wrapped 5/7",
    // cut to the terminal's width so that it never wraps (a wrapped line cannot be redrawn).
    const int columns = std::max(TerminalColumns(), 20) - 1;
    std::string tail = " " + counter_;
    if (timing_) {
        const uint32_t seconds = (CurrentClock().TickMs() - startTick_) / 1000;
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "  %02u:%02u", seconds / 60, seconds % 60);
        tail += elapsed;
    }
    tail += silence_;
    if (!phase_.empty()) tail += "  " + EscapeControls(phase_);
    const int width = std::clamp(columns - 2 - static_cast<int>(CodePoints(tail)), kMinBarWidth, kMaxBarWidth);
    const int filled = std::clamp(position_, 0, 100) * width / 100;
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    bar += "]" + tail;
    std::fputs(("\r\033[K" + CutToCodePoints(bar, static_cast<size_t>(columns))).c_str(), out_);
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
    const bool samePhase = words == phase_;
    phase_ = words;
    const std::string own(text);
    if (own.rfind("Recover Setting", 0) != 0 && own != "Open autorun..." && own.find(" fail") == std::string::npos &&
        own.find("fehler") == std::string::npos)
        workPhase_ = words;
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "status").Text("text", text).Text("words", words).Str());
    else if (mode_.quiet || samePhase)
        return;
    else if (mode_.terminal && barActive_)
        DrawBarLocked();  // the phase is on the bar's line
    else
        PrintLocked(out_, Pick("Status: ", "Status: ") + words);
}

std::string TerminalOutput::StatusText() {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string TerminalOutput::PhaseText() {
    std::lock_guard lock(mutex_);
    return phase_;
}

std::string TerminalOutput::WorkPhaseText() {
    std::lock_guard lock(mutex_);
    return workPhase_;
}

void TerminalOutput::Phase(std::string_view words) {
    std::lock_guard lock(mutex_);
    if (words == phase_) return;
    phase_ = words;
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "phase").Text("words", words).Str());
    else if (mode_.quiet)
        return;
    else if (mode_.terminal && barActive_)
        DrawBarLocked();
    else
        PrintLocked(out_, "Status: " + phase_);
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
    else if (!mode_.quiet)
        PrintLocked(out_, words);
}

void TerminalOutput::BarPosition(int position) {
    std::lock_guard lock(mutex_);
    // The form empties its bar when a run ends; a person keeps seeing where it got to.
    if (position == 0 && frozen_) return;
    position_ = position;
    if (position > 0) barActive_ = true;
    if (barActive_) DrawBarLocked();
}

void TerminalOutput::Counter(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text == counter_) return;
    if (frozen_ && text == "0/100") return;  // see BarPosition
    counter_ = text;
    if (mode_.json) return;
    if (mode_.terminal) {
        if (barActive_) DrawBarLocked();
    } else if (!mode_.quiet && (barActive_ || text != "0/100")) {
        PrintLocked(out_, Pick("Progress: ", "Fortschritt: ") + std::string(text));
    }
}

void TerminalOutput::EngineProgress(int value) {
    if (!mode_.json) return;
    std::lock_guard lock(mutex_);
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
    if (mode_.verbose && !mode_.quiet) PrintLocked(stream == LogStream::Err ? err_ : out_, "  " + std::string(line));
}

void TerminalOutput::FreezeBar() {
    std::lock_guard lock(mutex_);
    frozen_ = true;
}

void TerminalOutput::StartTiming() {
    std::lock_guard lock(mutex_);
    timing_ = true;
    startTick_ = CurrentClock().TickMs();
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
        silence_ = shown ? "  " + note : std::string();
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
    WaitingLocked(silentS, kShowSilenceS,
                  Pick("no answer for ", "keine Antwort seit ") + s + " s (" + Pick("limit ", "Grenze ") + limit + " s)",
                  Pick("Waiting for the modem at \"", "Warten auf das Modem bei \"") + phase_ + "\": " +
                      Pick("no answer for ", "keine Antwort seit ") + s + " s (" +
                      Pick("the run ends after ", "der Lauf endet nach ") + limit + " s)",
                  JsonLine()
                      .Text("type", "waiting")
                      .Text("status", status_)
                      .Text("words", phase_)
                      .Number("silent_s", silentS)
                      .Number("limit_s", limitS));
}

void TerminalOutput::Stopping(uint32_t waitedS, uint32_t limitS) {
    std::lock_guard lock(mutex_);
    const std::string s = std::to_string(waitedS), limit = std::to_string(limitS);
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
