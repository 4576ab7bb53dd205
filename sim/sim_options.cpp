#include "sim/sim_options.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/environment.h"
#include "sim/gadget_device.h"

namespace fennwick::sim {

namespace {

// Takes digits only, so a sign, a space or an empty text fails. The limit of 12 characters keeps
// the sum far below the 64-bit maximum, so it cannot wrap before the range check; leading zeros
// count towards it. `value` is left alone on failure.
bool ParseNumber(const std::string& text, uint64_t maximum, uint64_t& value) {
    if (text.empty() || text.size() > 12) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    if (result > maximum) return false;
    value = result;
    return true;
}

// Because `maximum` is itself 32 bits wide, the narrowing cast cannot lose anything. The default
// maximum also fits a signed 32-bit int.
bool ParseU32(const std::string& text, uint32_t& value, uint32_t maximum = 0x7fffffff) {
    uint64_t v = 0;
    if (!ParseNumber(text, maximum, v)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Splits at every ':' (at most `parts` pieces; the last piece keeps any further ':').
std::vector<std::string> Split(const std::string& text, size_t parts) {
    std::vector<std::string> out;
    size_t start = 0;
    // "AT:5:x:y" in 3 parts gives "AT", "5" and "x:y". At least one piece, perhaps empty, comes
    // out, so callers may read parts[0] unchecked but must test the size before reading further.
    // The first ':' ends the command pattern, so a pattern cannot contain one.
    while (out.size() + 1 < parts) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) break;
        out.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string FindWine() {
    // A non-empty WINE wins and is not checked for existence; neither is the fixed fallback path
    // at the end.
    if (const char* wine = std::getenv("WINE"); wine && *wine) return wine;
    if (const char* path = std::getenv("PATH"); path && *path) {
        std::string all = path;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            std::string candidate = all.substr(start, end - start) + "/wine";
            // Empty PATH entries are skipped; otherwise "::" would make the candidate "/wine" in
            // the root folder.
            if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    return "/usr/bin/wine";
}

}  // namespace

bool CommandRule::Matches(const std::string& line) const {
    // "AT%LOAD*" compares the first 7 characters, so "AT%LOAD=1" matches, while the shorter
    // "AT%LO" differs in length and does not. A lone "*" compares nothing and matches every line.
    // An empty pattern matches only an empty line.
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return line == pattern;
}

// Walks the text once, adding bytes to the last piece; only \w starts a new one. On failure
// `pieces` holds what was decoded so far and `error` quotes the whole text.
bool DecodeEscapes(const std::string& text, std::vector<ReplyPiece>& pieces, std::string& error) {
    pieces.clear();
    // The first piece exists from the start, so pieces.back() is valid throughout, and an empty
    // text gives one empty piece.
    pieces.emplace_back();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            pieces.back().bytes += c;
            continue;
        }
        if (i + 1 >= text.size()) {
            error = "escape at the end of \"" + text + "\"";
            return false;
        }
        char e = text[++i];
        switch (e) {
            case 'r': pieces.back().bytes += '\r'; break;
            case 'n': pieces.back().bytes += '\n'; break;
            case 't': pieces.back().bytes += '\t'; break;
            case '\\': pieces.back().bytes += '\\'; break;
            case 'x': {
                // Each index is checked before it is read, so an escape cut short by the end of
                // the text gives -1 and an error instead of a read past the end.
                int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
                int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    error = "\\x needs two hex digits in \"" + text + "\"";
                    return false;
                }
                // \x1a gives 1 * 16 + 10 = 26. \x00 is allowed too, since std::string holds zero
                // bytes, so code that uses these bytes must go by size and not by a terminator.
                pieces.back().bytes += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            case 'w': {
                size_t end = text.find(';', i + 1);
                uint32_t ms = 0;
                // Here `i` stands on the 'w', so the number lies between i + 1 and the ';'. A
                // missing number is an error, while 0 is accepted.
                if (end == std::string::npos || !ParseU32(text.substr(i + 1, end - i - 1), ms, 600000)) {
                    error = "\\w needs milliseconds and ';' in \"" + text + "\"";
                    return false;
                }
                ReplyPiece next;
                // The pause belongs to the piece after it: ab\w250;cd gives "ab", then "cd" with
                // pauseMs 250. A \w at the very end leaves an empty last piece that carries only
                // the pause.
                next.pauseMs = ms;
                pieces.push_back(next);
                // Leaves `i` on the ';', and the loop's own increment moves past it.
                i = end;
                break;
            }
            default:
                error = std::string("unknown escape \\") + e + " in \"" + text + "\"";
                return false;
        }
    }
    return true;
}

std::string JsonEscape(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() + 8);
    // The unsigned type is needed: with a signed char, bytes from 0x80 up would be negative, count
    // as below 0x20 and index `hex` out of range.
    for (unsigned char c : bytes) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

const char* UsageText() {
    return "usage: fennwick-modemsim [options]\n"
           "\n"
           "A simulated modem on a pseudo-terminal; see sim/README.md for the full description.\n"
           "It runs until Ctrl-C (SIGINT), SIGTERM or SIGHUP, or, when --max-lifetime S is given,\n"
           "until S seconds have passed (then it says so on standard error); then it removes its\n"
           "port link and ready file and ends with exit code 0.\n"
           "\n"
           "  --help: this text   --version: the program's version\n"
           "Placement: --com N (5) --ports-dir DIR --registry FILE --no-registry --wine-registry\n"
           "  --wine PATH --service NAME --instance PATH --ready-file FILE --pid-file FILE\n"
           "  --transcript FILE --store-dir DIR --max-lifetime S (none: runs until stopped)\n"
           "Identity: --mode N (0) --usbmodem N (1) --echo 0|1 (1) --software-version TEXT\n"
           "  --bivn LINE --firmware TEXT --imei TEXT\n"
           "Re-enumeration: --reenum-delay-ms MS (300) --reenum-gap-ms MS (300) --reenum-com LIST\n"
           "  --no-reenum --no-return --return-times N\n"
           "  --location TEXT (Port_#0001.Hub_#0001) --reenum-location TEXT\n"
           "Command faults (CMD exact, or prefix with trailing *):\n"
           "  --error CMD[:COUNT] --silent CMD[:COUNT] --late CMD:MS[:COUNT] --answer-on CMD:N\n"
           "  --growing CMD[:MS] --reply CMD:BYTES --reply-times CMD:COUNT:BYTES\n"
           "  --refuse-load[:COUNT] --refuse-prog2 --prog-delay-ms MS\n"
           "  --hang-on CMD[:N] --vanish-on CMD[:N] (at the Nth sending: never answer again, or\n"
           "  leave the bus for good)\n"
           "  BYTES escapes: \\r \\n \\t \\\\ \\xNN, \\w<ms>; = pause between pieces\n"
           "Block faults (block 0 = header block, data blocks from 1):\n"
           "  --reject-block K:N[:STATUS[:TRAIL]] --ack-delay-ms MS[:FROM] --stop-at-block K\n"
           "  --ack-delay-header MS[:ID] (answer the header block of archive ID, or of every\n"
           "  archive, MS ms late; repeatable)\n"
           "  --vanish-at-block K --frame-timeout-ms MS (2000)\n"
           "USB gadget instead of a pseudo-terminal (Linux, root, configfs): --gadget NAME\n"
           "  --udc CONTROLLER (dummy_udc.0) --usb-vendor HEX (4b5e) --usb-product HEX (7a31)\n"
           "  --download-product HEX (7a32) --usb-serial TEXT\n";
}

bool ParseOptions(int argc, const char* const* argv, SimOptions& o, std::string& error) {
    o.portsDir = PortsDir();
    // The registry export is written where the terminal front end looks by default, so that a
    // running simulator is found with no variable set.
    o.registryFile = RegistryFile();
    o.wine = FindWine();
    bool noRegistry = false;
    bool registryGiven = false;

    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        // --refuse-load takes its count after a ':' in the same word.
        if (option.rfind("--refuse-load", 0) == 0 && option.size() > 13 && option[13] == ':') {
            inlineValue = option.substr(14);
            option = "--refuse-load";
            hasInline = true;
        }
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) {
                error = option + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto bad = [&](const std::string& v) {
            error = "bad value for " + option + ": \"" + v + "\"";
            return false;
        };
        std::string v;
        uint32_t n = 0;

        if (option == "--help" || option == "-h") {
            o.help = true;
        } else if (option == "--version") {
            // The modem's software version was once given as "--version TEXT": say where it went.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                error = "--version takes no value (the modem's software version is --software-version TEXT)";
                return false;
            }
            o.showVersion = true;
        } else if (option == "--com") {
            if (!value(v) || !ParseU32(v, n, 255) || n == 0) return error.empty() ? bad(v) : false;
            o.com = static_cast<int>(n);
        } else if (option == "--ports-dir") {
            if (!value(o.portsDir)) return false;
        } else if (option == "--registry") {
            if (!value(o.registryFile)) return false;
            registryGiven = true;
        } else if (option == "--no-registry") {
            noRegistry = true;
        } else if (option == "--wine-registry") {
            o.wineRegistry = true;
        } else if (option == "--wine") {
            if (!value(o.wine)) return false;
        } else if (option == "--service") {
            if (!value(o.service)) return false;
        } else if (option == "--instance") {
            if (!value(o.instance)) return false;
        } else if (option == "--ready-file") {
            if (!value(o.readyFile)) return false;
        } else if (option == "--pid-file") {
            if (!value(o.pidFile)) return false;
        } else if (option == "--transcript") {
            if (!value(o.transcriptFile)) return false;
        } else if (option == "--store-dir") {
            if (!value(o.storeDir)) return false;
        } else if (option == "--max-lifetime") {
            if (!value(v)) return false;
            if (!ParseU32(v, o.maxLifetimeS, 86400) || o.maxLifetimeS == 0) return bad(v);
        } else if (option == "--mode") {
            if (!value(v)) return false;
            if (!ParseU32(v, n, 99)) return bad(v);
            o.mode = static_cast<int>(n);
        } else if (option == "--usbmodem") {
            if (!value(v)) return false;
            if (!ParseU32(v, n, 99)) return bad(v);
            o.usbModem = static_cast<int>(n);
        } else if (option == "--echo") {
            if (!value(v)) return false;
            if (v != "0" && v != "1") return bad(v);
            o.echo = v == "1";
        } else if (option == "--software-version") {
            if (!value(o.version)) return false;
        } else if (option == "--bivn") {
            if (!value(v)) return false;
            o.bivnLine = v;
        } else if (option == "--firmware") {
            if (!value(o.firmware)) return false;
        } else if (option == "--imei") {
            if (!value(o.imei)) return false;
        } else if (option == "--reenum-delay-ms") {
            if (!value(v)) return false;
            if (!ParseU32(v, o.reenumDelayMs, 600000)) return bad(v);
        } else if (option == "--reenum-gap-ms") {
            if (!value(v)) return false;
            if (!ParseU32(v, o.reenumGapMs, 600000)) return bad(v);
        } else if (option == "--reenum-com") {
            if (!value(v)) return false;
            o.reenumComs.clear();
            size_t start = 0;
            while (true) {
                size_t comma = v.find(',', start);
                std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!ParseU32(item, n, 255) || n == 0) return bad(v);
                o.reenumComs.push_back(static_cast<int>(n));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (option == "--location") {
            if (!value(o.location)) return false;
        } else if (option == "--reenum-location") {
            if (!value(o.reenumLocation)) return false;
        } else if (option == "--gadget") {
            if (!value(o.gadget)) return false;
            if (o.gadget.empty() || o.gadget.find('/') != std::string::npos || o.gadget[0] == '.') return bad(o.gadget);
        } else if (option == "--udc") {
            if (!value(o.udc)) return false;
            if (o.udc.empty() || o.udc.find('/') != std::string::npos) return bad(o.udc);
        } else if (option == "--usb-vendor" || option == "--usb-product" || option == "--download-product") {
            if (!value(v)) return false;
            uint16_t id = 0;
            if (!ParseUsbId(v, id)) return bad(v);
            (option == "--usb-vendor"    ? o.gadgetVendor
             : option == "--usb-product" ? o.gadgetProduct
                                         : o.gadgetDownloadProduct) = id;
        } else if (option == "--usb-serial") {
            if (!value(o.gadgetSerial)) return false;
        } else if (option == "--no-reenum") {
            o.reenumerate = false;
        } else if (option == "--no-return") {
            o.neverReturn = true;
        } else if (option == "--return-times") {
            if (!value(v)) return false;
            uint32_t times = 0;
            if (!ParseU32(v, times, 1000)) return bad(v);
            o.returnTimes = times;
        } else if (option == "--error" || option == "--silent") {
            if (!value(v)) return false;
            auto parts = Split(v, 2);
            CommandRule rule;
            rule.kind = option == "--error" ? CommandRule::Kind::Error : CommandRule::Kind::Silent;
            rule.pattern = parts[0];
            if (parts.size() == 2) {
                if (!ParseU32(parts[1], n, 1000000) || n == 0) return bad(v);
                rule.count = static_cast<int>(n);
            }
            if (rule.pattern.empty()) return bad(v);
            o.rules.push_back(rule);
        } else if (option == "--hang-on" || option == "--vanish-on") {
            if (!value(v)) return false;
            auto parts = Split(v, 2);
            CommandRule rule;
            rule.kind = option == "--hang-on" ? CommandRule::Kind::HangOn : CommandRule::Kind::VanishOn;
            rule.pattern = parts[0];
            rule.number = 1;
            if (parts.size() == 2 && (!ParseU32(parts[1], rule.number, 1000000) || rule.number == 0)) return bad(v);
            if (rule.pattern.empty()) return bad(v);
            o.rules.push_back(rule);
        } else if (option == "--late") {
            if (!value(v)) return false;
            auto parts = Split(v, 3);
            CommandRule rule;
            rule.kind = CommandRule::Kind::Late;
            rule.pattern = parts[0];
            if (parts.size() < 2 || rule.pattern.empty() || !ParseU32(parts[1], rule.number, 3600000)) return bad(v);
            if (parts.size() == 3) {
                if (!ParseU32(parts[2], n, 1000000) || n == 0) return bad(v);
                rule.count = static_cast<int>(n);
            }
            o.rules.push_back(rule);
        } else if (option == "--answer-on") {
            if (!value(v)) return false;
            auto parts = Split(v, 2);
            CommandRule rule;
            rule.kind = CommandRule::Kind::AnswerOn;
            rule.pattern = parts[0];
            if (parts.size() < 2 || rule.pattern.empty() || !ParseU32(parts[1], rule.number, 1000000) ||
                rule.number == 0)
                return bad(v);
            o.rules.push_back(rule);
        } else if (option == "--growing") {
            if (!value(v)) return false;
            auto parts = Split(v, 2);
            CommandRule rule;
            rule.kind = CommandRule::Kind::Growing;
            rule.pattern = parts[0];
            rule.number = 100;
            if (parts.size() == 2 && (!ParseU32(parts[1], rule.number, 60000) || rule.number == 0)) return bad(v);
            if (rule.pattern.empty()) return bad(v);
            o.rules.push_back(rule);
        } else if (option == "--reply" || option == "--reply-times") {
            if (!value(v)) return false;
            bool counted = option == "--reply-times";
            auto parts = Split(v, counted ? 3 : 2);
            CommandRule rule;
            rule.kind = CommandRule::Kind::Reply;
            rule.pattern = parts[0];
            if (parts.size() != (counted ? 3u : 2u) || rule.pattern.empty()) return bad(v);
            if (counted) {
                if (!ParseU32(parts[1], n, 1000000) || n == 0) return bad(v);
                rule.count = static_cast<int>(n);
            }
            std::string escapeError;
            if (!DecodeEscapes(parts.back(), rule.pieces, escapeError)) {
                error = option + ": " + escapeError;
                return false;
            }
            o.rules.push_back(rule);
        } else if (option == "--refuse-load") {
            CommandRule rule;
            rule.kind = CommandRule::Kind::Error;
            rule.pattern = "AT%LOAD";
            if (hasInline) {
                if (!ParseU32(inlineValue, n, 1000000) || n == 0) return bad(inlineValue);
                rule.count = static_cast<int>(n);
            }
            o.rules.push_back(rule);
        } else if (option == "--refuse-prog2") {
            CommandRule rule;
            rule.kind = CommandRule::Kind::Error;
            rule.pattern = "AT%PROG=2";
            o.rules.push_back(rule);
        } else if (option == "--prog-delay-ms") {
            if (!value(v)) return false;
            if (!ParseU32(v, o.progDelayMs, 3600000)) return bad(v);
        } else if (option == "--reject-block") {
            if (!value(v)) return false;
            auto parts = Split(v, 4);
            BlockRejection rejection;
            if (parts.size() < 2 || !ParseU32(parts[0], rejection.block) || !ParseU32(parts[1], n, 1000000) ||
                n == 0)
                return bad(v);
            rejection.times = static_cast<int>(n);
            if (parts.size() >= 3) {
                const std::string& s = parts[2];
                if (s.size() != 4) return bad(v);
                for (int k = 0; k < 4; ++k)
                    if (HexDigit(s[k]) < 0) return bad(v);
                rejection.status[0] = static_cast<uint8_t>(HexDigit(s[0]) * 16 + HexDigit(s[1]));
                rejection.status[1] = static_cast<uint8_t>(HexDigit(s[2]) * 16 + HexDigit(s[3]));
            }
            if (parts.size() == 4) {
                std::vector<ReplyPiece> pieces;
                std::string escapeError;
                if (!DecodeEscapes(parts[3], pieces, escapeError) || pieces.size() != 1) {
                    error = "--reject-block: trailing bytes: " + (escapeError.empty() ? "no pauses allowed" : escapeError);
                    return false;
                }
                rejection.trailing = pieces[0].bytes;
            }
            o.rejections.push_back(rejection);
        } else if (option == "--ack-delay-ms") {
            if (!value(v)) return false;
            auto parts = Split(v, 2);
            if (!ParseU32(parts[0], o.ackDelayMs, 600000)) return bad(v);
            if (parts.size() == 2 && (!ParseU32(parts[1], o.ackDelayFrom) || o.ackDelayFrom == 0)) return bad(v);
        } else if (option == "--ack-delay-header") {
            if (!value(v)) return false;
            auto parts = Split(v, 2);
            HeaderAckDelay delay;
            if (!ParseU32(parts[0], delay.ms, 600000)) return bad(v);
            if (parts.size() == 2) {
                uint32_t id = 0;
                if (!ParseU32(parts[1], id, 0xFFFFFF)) return bad(v);
                delay.archiveId = id;
            }
            o.headerAckDelays.push_back(delay);
        } else if (option == "--stop-at-block") {
            if (!value(v)) return false;
            if (!ParseU32(v, o.stopAtBlock) || o.stopAtBlock == 0) return bad(v);
        } else if (option == "--vanish-at-block") {
            if (!value(v)) return false;
            if (!ParseU32(v, o.vanishAtBlock) || o.vanishAtBlock == 0) return bad(v);
        } else if (option == "--frame-timeout-ms") {
            if (!value(v)) return false;
            if (!ParseU32(v, o.frameTimeoutMs, 600000) || o.frameTimeoutMs == 0) return bad(v);
        } else {
            error = "unknown option \"" + option + "\" (see --help)";
            return false;
        }
    }
    if (noRegistry) o.registryFile.clear();
    // A modem on a USB gadget is found as a USB device; a registry file at the default place would
    // be found first by a tool run with no settings.
    if (!o.gadget.empty() && !registryGiven) o.registryFile.clear();
    if (!o.gadget.empty() && o.wineRegistry) {
        error = "--wine-registry is for a modem on a pseudo-terminal, not with --gadget";
        return false;
    }
    if (o.wineRegistry) {
        // Without a prefix, wine would make (slowly) or change the user's default one.
        const char* prefix = std::getenv("WINEPREFIX");
        if (!prefix || !*prefix) {
            error = "--wine-registry needs WINEPREFIX to name the Wine prefix";
            return false;
        }
    }
    if (o.portsDir.empty()) {
        error = "no ports folder";
        return false;
    }
    const std::string defaults = DefaultStateDir();
    if ((o.gadget.empty() && o.portsDir == defaults + "/ports") || o.registryFile == defaults + "/registry.reg") o.privateFolder = defaults;
    return true;
}

}  // namespace fennwick::sim
