// Everything fennwick-cli prints, from any thread, in one of two forms:
//   - for people: lines on standard output (errors on standard error) and, when standard output is
//     a terminal, a progress bar with the counter "N/100" and the elapsed time, redrawn in place;
//   - with --json: one JSON object per line on standard output, nothing else there.
// All members are thread-safe; lines from several threads never mix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/output/cli_words.h"
#include "app/cli/output/json_line.h"
#include "app/cli/output/log_file.h"
#include "app/cli/output/row_phase.h"
#include "engine/log.h"
#include "engine/update_report.h"

namespace fennwick::cli {

struct OutputMode {
    bool json = false;
    bool terminal = false;  // standard output is a terminal: draw the bar in place
    bool verbose = false;   // -v: show the engine's trace live as well
    bool quiet = false;     // -q: show only the result
    Language language = Language::kEnglish;
};

// What the live line of one update shows.
struct BarParts {
    int position = 0;          // 0..100
    std::string counter;       // "57/100"
    std::string elapsed;       // "01:23", empty before the clock starts
    std::string phase;         // "sending modem.wrapped 5/7"
    std::string silence;       // "no answer for 95 s (limit 300 s)", empty while the modem answers
    std::string silenceShort;  // the same in fewer words ("no answer 95 s")
    bool bar = true;           // false: a run without progress (recover): no bar and no counter
};

// The live line at a terminal of `columns` columns, at most columns - 1 characters long (a line
// that wraps cannot be redrawn): the bar's width depends on the columns only, so nothing else moves
// it; the phase follows the counter and the clock in fewer words where the line is narrow (whole
// words are left out, never cut), and the silence note comes last, only where it fits.
std::string BarLine(const BarParts& parts, int columns);

// The number of characters (code points) of a UTF-8 text: its width on the terminal.
size_t CodePoints(std::string_view utf8);

// `phase` in at most `room` characters: first in fewer words ("the modem", ".wrapped" ... dropped),
// then without its last whole words; never a cut word.
std::string FitPhase(const std::string& phase, size_t room);

class TerminalOutput {
public:
    TerminalOutput(OutputMode mode, std::FILE* out = stdout, std::FILE* err = stderr);
    ~TerminalOutput();

    const OutputMode& Mode() const { return mode_; }

    // The engine's trace goes to this file from now on (in the engine's own words, as UTF-8): the
    // file named (appended to), or a new file `name` in the user's state folder (LogFile).
    // False with the reason when it cannot be made.
    bool OpenLog(const std::string& path, std::string& error);
    bool CreateLogInStateFolder(const std::string& name, std::string& error);
    const std::string& LogPath() const { return logPath_; }
    // Empty while all of the trace reached the log, else the line that says it could not be
    // written (LogFile::Problem).
    std::string LogProblem();
    // Closes the log (a file this run made that holds nothing is removed, and LogPath() is then
    // empty); then LogProblem().
    std::string CloseLog();
    Language Lang() const { return mode_.language; }
    const char* Pick(const char* english, const char* german) const { return cli::Pick(mode_.language, english, german); }

    // A line for people (ignored in JSON mode and with -q).
    void Line(std::string_view text);
    // A line of the result: shown even with -q (standard error when toError).
    void ResultLine(std::string_view text, bool toError);
    // A problem: standard error for people; {"type":"error","text":...} in JSON mode.
    void Error(std::string_view text);
    // A JSON object (ignored for people).
    void Json(const JsonLine& line);

    // The form's port field, status line, state picture and message boxes. Repeats of the same
    // port or status text are shown once.
    // The port field: its text in JSON, its label (the name the run uses for it) on the screen.
    void Port(std::string_view text, std::string_view label);
    void Status(std::string_view text);
    // The status line's text as last shown (the engine's or the form's own text), and the phase it
    // stands for in words ("sending modem.wrapped 5/7").
    std::string StatusText();
    std::string PhaseText();
    // The last phase of the work itself: the engine's closing steps (its recovery, returning the
    // modem to normal mode, reopening autorun) and what follows the engine's return leave it as it
    // was, so it names where a run failed.
    std::string WorkPhaseText();
    // Shows `words` as the phase from now on (the CLI's own steps, such as waiting for the modem to
    // come back after the engine returned).
    void Phase(std::string_view words);
    // A status whose words are `words` is said by the caller's own line: not shown as a line of its
    // own (until another status comes).
    void SaidAlready(std::string_view words);
    // The engine's typed step as it begins: the phase shown from now on where the step names one
    // better than its status text (StepWords); the step also says how long a silence is expected.
    void Step(const SessionStep& step);
    // Redraws the bar when the terminal's size changed (called often from the main thread).
    void Tick();
    // Redraws the bar's line once (its clock and phase move) on a terminal; called once a second
    // where no Heartbeat is due (after the engine returned).
    void Beat();
    void State(std::string_view name);
    void Message(std::string_view kind, std::string_view text);
    // An engine progress event: the bar and the counter show the progress of the update's own
    // work (RowPhase), which the engine's closing steps do not move.
    void Progress(const SessionStep& step);
    // The progress bar's position (the form's bar) and the counter text ("57/100").
    void BarPosition(int position);
    void Counter(std::string_view text);
    // An engine progress value (JSON "progress" objects).
    void EngineProgress(int value);
    // Text for the log file only, as it stands (several modems' traces, each already made safe).
    void LogText(std::string_view text);
    // One line of the engine's trace (without its line end). Errors are shown to people, info
    // lines only with verbose; every line goes out in JSON mode.
    void Log(LogStream stream, std::string_view line);

    // The engine has returned: from now on the form's emptying of its bar is not shown, so the
    // bar keeps where the run's work got to (and 100 for a passed run).
    void FreezeBar();
    // Starts the elapsed-time clock of the bar (tool time, CurrentClock()).
    void StartTiming();
    // The run has no progress to show (a recovery): its live line is the clock and the phase.
    void HideProgress();
    // Ends the bar's line on a terminal, so that later lines start on their own.
    void FinishBar();
    // Ends the bar's line of a run that failed or was stopped: on a terminal the line is drawn a
    // last time with `words` ("failed at sending modem.wrapped 5/7") in place of the phase, so that
    // a frozen bar is never the last word; piped and with --json the result lines say it.
    void EndBar(std::string_view words);
    // Called once a second while the update runs, with how long the modem has been silent and the
    // limit. On a terminal the bar's line is redrawn (its clock moves) and, after 2 s of silence,
    // shows "no answer for N s (limit L s)"; piped, a line every 10 s of silence; with --json a
    // "waiting" object each second of silence from 2 s on. Each names the status line's step.
    void Heartbeat(uint32_t silentS, uint32_t limitS);
    // Called once a second while the run waits for the engine to stop (after Ctrl-C, a signal or
    // the silence limit), with the time waited so far and its bound: the same live line, lines
    // and "stopping" objects as Heartbeat, from the first second on.
    void Stopping(uint32_t waitedS, uint32_t limitS);
    // A question for people on standard output without a line end (the bar is put aside first).
    // The bar is not drawn again until EndQuestion, so the question stays on the screen. Until the
    // answer (a text ending in a line end, or EndQuestion) a line printed meanwhile goes above the
    // question, which is written again below it.
    void Ask(std::string_view question);
    void EndQuestion();

private:
    void PrintLocked(std::FILE* stream, std::string_view text);
    void DrawBarLocked();
    // The phase becomes `words` and is shown: a JSON "phase" object, the bar redrawn, or a status line.
    void ShowPhaseLocked(std::string_view words);
    // The cadence of Heartbeat and Stopping: `note` on the bar's line, `line` every 10 s piped,
    // `json` each second; nothing below `fromS`.
    void WaitingLocked(uint32_t seconds, uint32_t fromS, const std::string& note, const std::string& line,
                       const JsonLine& json);
    void ClearBarLocked();
    // The bar at `position` and the counter at `text`.
    void BarPositionLocked(int position);
    void CounterLocked(std::string_view text);

    const OutputMode mode_;
    std::FILE* out_;
    std::FILE* err_;
    std::mutex mutex_;
    std::string port_, status_, counter_ = "0/100";
    RowPhase phase_;  // the phase shown, the work's phase and progress
    std::string lastFile_;
    int fileIndex_ = 0;
    LogFile log_;
    std::string logPath_;
    bool asking_ = false;
    std::string openQuestion_;  // written without its line end, waiting for the answer
    std::FILE* questionStream_ = nullptr;
    int position_ = 0;
    bool barShown_ = false;   // the bar occupies the current terminal line
    bool barActive_ = false;  // the update runs: keep the bar
    bool timing_ = false;
    bool progressHidden_ = false;
    bool frozen_ = false;
    uint32_t startTick_ = 0;
    std::string silence_;           // the bar's note on a silent modem
    uint32_t lastSilentS_ = 0;      // the silence last reported
    std::string silenceShort_;
    std::string covers_;            // status words the phase shown already says
    int pipedTenth_ = 0;            // the tenth of the progress last printed, piped
    int lastEngineProgress_ = -1;   // the progress value last written as JSON
};

// Collects the engine's trace into lines for a TerminalOutput.
class TerminalLogSink : public LogSink {
public:
    explicit TerminalLogSink(TerminalOutput& output) : output_(output) {}
    ~TerminalLogSink() override;
    void Write(LogStream stream, const char* bytes, size_t count) override;
    // Hands on a line left without its end.
    void Flush();

private:
    TerminalOutput& output_;
    std::mutex mutex_;
    std::string pending_[2];
};

}  // namespace fennwick::cli
