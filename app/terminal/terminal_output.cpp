#include "app/terminal/terminal_output.h"

#include <algorithm>

#include "app/terminal/text_encoding.h"
#include "common/clock.h"

namespace fennwick::cli {

namespace {
constexpr int kBarWidth = 30;  // leaves room for the note on a silent modem in 80 columns
constexpr uint32_t kShowSilenceS = 2;
constexpr uint32_t kPipedSilenceStepS = 10;
}

TerminalOutput::TerminalOutput(OutputMode mode, std::FILE* out, std::FILE* err)
    : mode_(mode), out_(out), err_(err) {}

TerminalOutput::~TerminalOutput() { FinishBar(); }

void TerminalOutput::PrintLocked(std::FILE* stream, std::string_view text) {
    ClearBarLocked();
    const std::string utf8 = Utf8FromEngineText(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (barActive_) DrawBarLocked();
}

void TerminalOutput::ClearBarLocked() {
    // barShown_ says that the cursor stands on a drawn bar; barActive_ says that a bar is wanted.
    // Clearing changes only the first, which lets PrintLocked draw the bar again.
    if (!barShown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    barShown_ = false;
}

void TerminalOutput::DrawBarLocked() {
    if (mode_.json || !mode_.terminal) return;
    const int filled = std::clamp(position_, 0, 100) * kBarWidth / 100;
    std::string bar = "\r\033[K[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    bar += "] ";
    bar += counter_;
    if (timing_) {
        const uint32_t seconds = (CurrentClock().TickMs() - startTick_) / 1000;
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "  %02u:%02u", seconds / 60, seconds % 60);
        bar += elapsed;
    }
    bar += silence_;
    std::fputs(bar.c_str(), out_);
    std::fflush(out_);
    barShown_ = true;
}

void TerminalOutput::Line(std::string_view text) {
    if (mode_.json) return;
    std::lock_guard lock(mutex_);
    PrintLocked(out_, text);
}

void TerminalOutput::Error(std::string_view text) {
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

void TerminalOutput::Port(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text == port_) return;
    port_ = text;
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "port").Text("text", text).Str());
    else
        PrintLocked(out_, "Port: " + std::string(text));
}

void TerminalOutput::Status(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text == status_) return;
    status_ = text;
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "status").Text("text", text).Str());
    else
        PrintLocked(out_, "Status: " + std::string(text));
}

std::string TerminalOutput::StatusText() {
    std::lock_guard lock(mutex_);
    return status_;
}

void TerminalOutput::State(std::string_view name) {
    if (!mode_.json) return;
    std::lock_guard lock(mutex_);
    PrintLocked(out_, JsonLine().Text("type", "state").Text("value", name).Str());
}

void TerminalOutput::Message(std::string_view kind, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (mode_.json)
        PrintLocked(out_, JsonLine().Text("type", "message").Text("kind", kind).Text("text", text).Str());
    else
        PrintLocked(out_, "[" + std::string(kind) + "] " + std::string(text));
}

void TerminalOutput::BarPosition(int position) {
    std::lock_guard lock(mutex_);
    // The form empties its bar when a run ends; a person keeps seeing where it got to.
    if (position == 0 && frozen_) return;
    position_ = position;
    // Position 0 alone does not bring up a bar, so the form's initial reset shows nothing.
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
    } else if (barActive_ || text != "0/100") {
        PrintLocked(out_, "Progress: " + std::string(text));
    }
}

void TerminalOutput::EngineProgress(int value) {
    if (!mode_.json) return;
    std::lock_guard lock(mutex_);
    PrintLocked(out_, JsonLine().Text("type", "progress").Number("value", value).Str());
}

void TerminalOutput::Log(LogStream stream, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (mode_.json) {
        PrintLocked(out_, JsonLine()
                              .Text("type", "log")
                              .Text("stream", stream == LogStream::Err ? "err" : "out")
                              .Text("text", line)
                              .Str());
        return;
    }
    if (stream == LogStream::Err) {
        PrintLocked(err_, "  " + std::string(line));
    } else if (mode_.verbose) {
        PrintLocked(out_, "  " + std::string(line));
    }
}

void TerminalOutput::FreezeBar() {
    std::lock_guard lock(mutex_);
    // From now on a reset to 0 or "0/100" is ignored, while other values still get through.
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
        // Ends the line instead of erasing it, so the last state of the bar stays readable above
        // later output.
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
    WaitingLocked(silentS, kShowSilenceS, "no answer for " + s + " s (limit " + limit + " s)",
                  "Waiting for the modem at \"" + status_ + "\": no answer for " + s + " s (the run ends after " +
                      limit + " s without one)",
                  JsonLine()
                      .Text("type", "waiting")
                      .Text("status", status_)
                      .Number("silent_s", silentS)
                      .Number("limit_s", limitS));
}

void TerminalOutput::Stopping(uint32_t waitedS, uint32_t limitS) {
    std::lock_guard lock(mutex_);
    const std::string s = std::to_string(waitedS), limit = std::to_string(limitS);
    // Shown from the first second, because the user is now waiting for the program to end.
    WaitingLocked(waitedS, 1, "stopping: " + s + " s (at most " + limit + " s)",
                  "Stopping the update: waiting " + s + " s for the engine to end (at most " + limit + " s)",
                  JsonLine()
                      .Text("type", "stopping")
                      .Text("status", status_)
                      .Number("waited_s", waitedS)
                      .Number("limit_s", limitS));
}

void TerminalOutput::Ask(std::string_view question) {
    std::lock_guard lock(mutex_);
    ClearBarLocked();
    const std::string utf8 = Utf8FromEngineText(question);
    std::FILE* stream = mode_.json ? err_ : out_;
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

// Hands over an unfinished last line, so the output must outlive the sink.
TerminalLogSink::~TerminalLogSink() { Flush(); }

void TerminalLogSink::Write(LogStream stream, const char* bytes, size_t count) {
    std::lock_guard lock(mutex_);
    // Each stream has its own buffer, so output and error text arriving in turns is not mixed
    // within a line.
    std::string& pending = pending_[stream == LogStream::Err ? 1 : 0];
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            // Empty lines are dropped and carriage returns removed: "a\r\n\nb" logs "a" and keeps
            // "b" until its newline or a flush.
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
    // The sink's mutex is taken before the output's, here as in Write(). Code holding the output's
    // mutex must not call the sink, or the two could deadlock.
    std::lock_guard lock(mutex_);
    for (int i = 0; i < 2; ++i) {
        if (!pending_[i].empty()) output_.Log(i == 1 ? LogStream::Err : LogStream::Out, pending_[i]);
        pending_[i].clear();
    }
}

}  // namespace fennwick::cli
