// The live lines of `update --all` on a terminal: one row per modem, redrawn in place. A row that
// wraps takes two lines of the screen, and the redraw (cursor up one line per modem) then writes
// over the wrong lines, so every row is laid out within the terminal's width.
#pragma once

#include <string>
#include <vector>

namespace fennwick::cli {

// What one modem's row shows. The texts are already safe for the screen (no controls).
struct ModemRowParts {
    std::string port;     // "COM5", "/dev/ttyACM0"
    std::string imei;     // 15 digits
    std::string words;    // its phase ("sending modem.wrapped 5/7") or how it ended ("FAILED at ...", "passed")
    int progress = 0;     // 0..100
    std::string elapsed;  // "1:23"
};

// The rows at a terminal of `columns` columns, one per modem in the order given, each at most
// columns - 1 characters long. The fields line up across the rows, and their widths follow the
// columns and the rows' ports and IMEIs only, so a row's bar never moves while the run goes on:
//   port  IMEI  words  [bar]  NNN/100  time
// Where the terminal is narrow a row gives up room in this order: the words' spare room (down to
// 34 characters), the ports' folder ("/dev/"), the bar (down to 10 characters), the words (down
// to 24), the IMEI (to its last 6 digits), the words (down to 16), the bar, the IMEI, the rest of
// the words. The words are shortened in whole words (FitPhase), never cut; the counter and the
// time stay. Only a port too long for the whole width is cut, at the row's end.
std::vector<std::string> ModemRows(const std::vector<ModemRowParts>& rows, int columns);

}  // namespace fennwick::cli
