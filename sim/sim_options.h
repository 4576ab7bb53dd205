// Command-line options of the simulated modem and the small text helpers they need.
// Everything here is pure: no I/O, no global state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fennwick::sim {

// One piece of a scripted reply: the pause in ms before it, then its bytes.
struct ReplyPiece {
    uint32_t pauseMs = 0;
    std::string bytes;
};

// A rule that applies to AT command lines. The pattern is the line as received without its line
// end; a pattern ending in '*' matches every line that begins with the text before the '*'.
struct CommandRule {
    enum class Kind { Error, Silent, Late, AnswerOn, Growing, Reply, HangOn, VanishOn };
    Kind kind = Kind::Error;
    std::string pattern;
    int count = -1;          // how many more times the rule applies; -1 = always
    uint32_t number = 0;     // Late: delay ms; AnswerOn, HangOn, VanishOn: N; Growing: chunk interval ms
    std::vector<ReplyPiece> pieces;  // Reply: the bytes to send, with pauses

    bool Matches(const std::string& line) const;
};

// A data-block or header-block rejection to inject.
struct BlockRejection {
    uint32_t block = 0;      // 0 = header block
    int times = 1;
    uint8_t status[2] = {0xAA, 0x02};
    std::string trailing;    // sent right after the status, in the same write
};

// A delay of the answer to the header block: of every archive, or of one archive id.
struct HeaderAckDelay {
    uint32_t ms = 0;
    std::optional<uint32_t> archiveId;  // none = every archive
};

struct SimOptions {
    int com = 5;
    std::string portsDir;
    std::string registryFile;           // empty = none
    std::string privateFolder;          // the default folder in use, to be made and checked private; empty = none
    bool wineRegistry = false;
    std::string wine;                   // launcher for --wine-registry
    std::string service = "Bryxusbmdm6k";
    std::string instance = "USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000";
    std::string readyFile, pidFile, transcriptFile, storeDir;
    uint32_t maxLifetimeS = 0;          // --max-lifetime: 0 = runs until stopped

    int mode = 0;
    int usbModem = 1;
    bool echo = true;
    std::string version = "PLV_AT_BX470CAT14_V1.0.7";  // --software-version
    std::optional<std::string> bivnLine;
    std::string firmware = "BD_PLVBX470A1V1.0.0B01";
    std::string imei = "356938035643809";

    uint32_t reenumDelayMs = 300;
    uint32_t reenumGapMs = 300;
    std::vector<int> reenumComs;        // empty = keep the number
    // The place of the modem's USB device ("LocationInformation" of its instance key), and the
    // place it comes back at from its first re-enumeration on (empty = the same place).
    std::string location = "Port_#0001.Hub_#0001";
    std::string reenumLocation;
    bool reenumerate = true;
    bool neverReturn = false;
    int64_t returnTimes = -1;  // --return-times: re-enumerations that come back (-1: all)

    std::vector<CommandRule> rules;
    uint32_t progDelayMs = 0;

    std::vector<BlockRejection> rejections;
    uint32_t ackDelayMs = 0;
    uint32_t ackDelayFrom = 1;
    std::vector<HeaderAckDelay> headerAckDelays;  // the first one that fits the archive applies
    uint32_t stopAtBlock = 0;           // 0 = never
    uint32_t vanishAtBlock = 0;         // 0 = never
    uint32_t frameTimeoutMs = 2000;

    // --gadget NAME: serve a USB gadget of that name (configfs) on the controller --udc instead of
    // a pseudo-terminal; it re-enumerates by unbinding and binding again with the product id of
    // the new mode. No ports link, and no registry file unless --registry names one.
    std::string gadget;
    std::string udc = "dummy_udc.0";
    uint16_t gadgetVendor = 0x4b5e;           // --usb-vendor
    uint16_t gadgetProduct = 0x7a31;          // --usb-product: normal mode
    uint16_t gadgetDownloadProduct = 0x7a32;  // --download-product: download mode
    std::string gadgetSerial;                 // --usb-serial (default: the gadget's name)

    bool help = false;
    bool showVersion = false;           // --version: print the program's version and end
};

// Parses argv[1..argc-1]. Returns false with a one-line message in `error` for any unknown
// option, missing or malformed value. Defaults that depend on the environment
// (FENNWICK_PORTS_DIR, FENNWICK_REGISTRY, WINE) are filled in here.
bool ParseOptions(int argc, const char* const* argv, SimOptions& options, std::string& error);

// The --help text.
const char* UsageText();

// Decodes \r \n \t \\ \xNN and \w<ms>; in `text`. The result is a list of pieces: each piece is
// the pause in ms before it and its bytes. Returns false (with `error`) on a malformed escape.
bool DecodeEscapes(const std::string& text, std::vector<ReplyPiece>& pieces, std::string& error);

// JSON string escaping (without the surrounding quotes); bytes >= 0x80 and controls become \u00XX.
std::string JsonEscape(const std::string& bytes);

}  // namespace fennwick::sim
