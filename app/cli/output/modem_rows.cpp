/*
 * Lays out one text row per modem so that none is wider than the terminal. LayoutFor first picks
 * one set of field widths for all rows from the widest port and IMEI, and ModemRows then fits each
 * row's texts into those widths. Because the words and the progress do not enter the layout, the
 * columns stay put between redraws. Lengths are counted in UTF-8 characters, not bytes, so that
 * German or Chinese texts line up by character and are not cut inside one.
 */
#include "app/cli/output/modem_rows.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app/cli/output/terminal_output.h"

namespace fennwick::cli {

namespace {

constexpr size_t kMaxWords = 48;  // "switching the modem before productConfig.bin 7/7" and its like, whole
constexpr size_t kWideWords = 34;
constexpr size_t kMidWords = 24;
constexpr size_t kMinWords = 16;  // "FAILED at sending", "stopped at sending"
constexpr size_t kMaxBar = 20;
constexpr size_t kMinBar = 10;
constexpr size_t kImei = 15;
constexpr size_t kShortImei = 6;
constexpr size_t kCounter = 7;  // "100/100"
constexpr size_t kTime = 5;     // "59:59"

// The text after its first `skip` characters (code points).
std::string WithoutFirst(const std::string& utf8, size_t skip) {
    for (size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && skip-- == 0) return utf8.substr(i);
    return {};
}

// The last `count` characters of a text.
std::string LastOf(const std::string& utf8, size_t count) {
    const size_t length = CodePoints(utf8);
    return length <= count ? utf8 : WithoutFirst(utf8, length - count);
}

std::string FirstOf(const std::string& utf8, size_t count) {
    size_t seen = 0;
    // A byte of the form 10xxxxxx continues a character, so only the others are counted. The cut
    // falls where character count + 1 begins: 4 characters of "zurück" are the 5 bytes of "zurü".
    for (size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == count) return utf8.substr(0, i);
    return utf8;
}

std::string Padded(std::string text, size_t width) {
    const size_t length = CodePoints(text);
    if (length < width) text.append(width - length, ' ');
    return text;
}

// A device path without its folders ("/dev/ttyACM0" is shown as "ttyACM0").
std::string ShortPort(const std::string& port) {
    const size_t slash = port.rfind('/');
    return slash == std::string::npos || slash + 1 == port.size() ? port : port.substr(slash + 1);
}

// The words in at most `room` characters, in whole words; a shortened end ("FAILED at ...") does
// not end on its "at".
std::string FitWords(const std::string& words, size_t room) {
    std::string fitted = FitPhase(words, room);
    // Words that fit whole are returned untouched; the trimming below is for a text that was
    // shortened.
    if (fitted.size() == words.size()) return fitted;
    for (std::string_view dangling : {" at", " bei"}) {
        if (fitted.size() > dangling.size() && fitted.compare(fitted.size() - dangling.size(), dangling.size(), dangling) == 0) {
            fitted.resize(fitted.size() - dangling.size());
            break;
        }
    }
    return fitted;
}

// The widths of a row's fields; 0 leaves the field (and its space) out.
struct Layout {
    bool shortPorts = false;
    size_t port = 0, imei = 0, words = 0, bar = 0;

    // Must match what ModemRows writes, separators included, or rows overrun the terminal. A
    // 4-character port, 15-digit IMEI, 48 words and a bar of 20 make 18 + 16 + 49 + 23 = 106.
    size_t Width() const {
        size_t width = port + 1 + kCounter + 1 + kTime;
        if (imei > 0) width += imei + 1;
        if (words > 0) width += words + 1;
        if (bar > 0) width += bar + 3;  // "[" ... "] "
        return width;
    }
};

Layout LayoutFor(const std::vector<ModemRowParts>& rows, size_t usable) {
    size_t widestPort = 0, widestShortPort = 0, widestImei = 0;
    for (const ModemRowParts& row : rows) {
        widestPort = std::max(widestPort, CodePoints(row.port));
        widestShortPort = std::max(widestShortPort, CodePoints(ShortPort(row.port)));
        widestImei = std::max(widestImei, CodePoints(row.imei));
    }
    Layout layout;
    layout.port = widestPort;
    layout.imei = std::min(widestImei, kImei);
    layout.words = kMaxWords;
    layout.bar = kMaxBar;
    // Measured anew at each call, so every step below gives up no more than what is still too long
    // after the steps before it.
    const auto over = [&layout, usable] { return layout.Width() > usable ? layout.Width() - usable : 0; };
    // A field narrower by what the row is too long, down to `least`.
    const auto narrow = [&over](size_t& field, size_t least) {
        if (field > least) field -= std::min(field - least, over());
    };
    // The order of these steps is the order in which room is given up. With port "COM5" and a full
    // IMEI at 80 columns (79 usable) the row starts at 106: the words drop to 34 (92), the bar to
    // 10 (82), then the words to 31, which makes 79, and the later steps change nothing.
    narrow(layout.words, kWideWords);
    if (over() > 0 && widestShortPort < widestPort) {
        layout.shortPorts = true;
        layout.port = widestShortPort;
    }
    narrow(layout.bar, kMinBar);
    narrow(layout.words, kMidWords);
    if (over() > 0) layout.imei = std::min(layout.imei, kShortImei);
    narrow(layout.words, kMinWords);
    if (over() > 0) layout.bar = 0;
    if (over() > 0) layout.imei = 0;
    narrow(layout.words, 0);
    return layout;
}

}  // namespace

std::vector<std::string> ModemRows(const std::vector<ModemRowParts>& rows, int columns) {
    // The last column stays free, as a terminal may wrap when it is filled. A width below 20, also
    // 0 or a negative one, is laid out as 20.
    const size_t usable = static_cast<size_t>(std::max(columns, 20) - 1);
    const Layout layout = LayoutFor(rows, usable);
    std::vector<std::string> lines;
    for (const ModemRowParts& row : rows) {
        std::string line = Padded(layout.shortPorts ? ShortPort(row.port) : row.port, layout.port);
        if (layout.imei > 0) line += " " + Padded(LastOf(row.imei, layout.imei), layout.imei);
        if (layout.words > 0) line += " " + Padded(FitWords(row.words, layout.words), layout.words);
        const int progress = std::clamp(row.progress, 0, 100);
        if (layout.bar > 0) {
            // Rounded down, so the bar is full at 100 only: 99 fills 19 of 20 places.
            const size_t filled = static_cast<size_t>(progress) * layout.bar / 100;
            line += " [" + std::string(filled, '#') + std::string(layout.bar - filled, '.') + "]";
        }
        char counter[16];
        std::snprintf(counter, sizeof counter, " %3d/100 ", progress);
        line += counter + row.elapsed;
        lines.push_back(FirstOf(line, usable));
    }
    return lines;
}

}  // namespace fennwick::cli
