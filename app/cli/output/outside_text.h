// Text that comes from outside the tool (a modem's answers, file names, registry values, device
// names, the engine's trace that quotes them) made safe to show: on a terminal, in piped output
// and in a log file it can neither move the cursor, clear the screen, set the window title or the
// clipboard, nor start a line of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fennwick::cli {

enum class LineBreaks {
    kEscape,  // a field: a line break in it is shown as \n, so it cannot forge a line
    kKeep,    // text whose own lines are kept (the tool's multi-line texts, the trace): '\n' stays
};

// The text with every character that a terminal would act on replaced by a visible escape:
//   - C0 controls and DEL as \n, \r, \t, else \xHH (ESC is \x1b, BEL \x07);
//   - C1 controls (U+0080..U+009F) and the characters that reorder or break lines on screen
//     (U+2028, U+2029, the bidirectional embeddings, overrides and isolates) as \uHHHH;
//   - bytes that are not part of valid UTF-8 as \xHH, one escape per byte.
// Valid printable UTF-8 (German, Chinese) stays as it is, and so does a backslash: the result is
// for people to read (--json is the exact form), and text escaped once comes through a second
// time unchanged, so the output's last step may escape every line again. The result is always
// valid UTF-8 and holds no control character but, with LineBreaks::kKeep, '\n'. Pure; any thread.
std::string EscapeControls(std::string_view text, LineBreaks lineBreaks = LineBreaks::kEscape);

// The characters above U+007F that EscapeControls escapes (JSON escapes the same ones).
bool ActsOnScreen(uint32_t codePoint);

// One line of the engine's text (a trace line as the log files hold it, a status text): the
// engine's GBK (code page 936) taken to UTF-8 (Utf8FromEngineText), then escaped as a field, so
// that a modem's reply or a file name quoted in it cannot break the line.
std::string EscapeEngineText(std::string_view line);
// A stretch of the engine's trace as written (several lines): each line as EscapeEngineText, the
// trace's own line ends kept as '\n', its carriage returns (the transfer's progress) dropped as
// the single-modem log drops them.
std::string EscapeEngineTrace(std::string_view trace);

}  // namespace fennwick::cli
