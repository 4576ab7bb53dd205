// A per-channel probe: asks a connected modem whether it answers (AT, ATI) and who it is
// (AT+BIVN, AT+GMR, AT+GSN) over its own OverlappedPort. One thread at a time; every wait is a
// sleep on the calling thread through CurrentClock().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "probe/overlapped_port.h"

namespace fennwick {

// The modem's identity from AT+BIVN: eleven NUL-terminated slots (650 bytes in all).
struct InternalVersionRecord {
    char slot1[64];
    char slot2[10];
    char slots3to10[8][64];
    char softwareVersion[64];
};
static_assert(sizeof(InternalVersionRecord) == 650);

inline constexpr size_t kFirmwareTextSize = 1024;
inline constexpr size_t kImeiLength = 15;

class ModemProbe {
public:
    ModemProbe();
    virtual ~ModemProbe();

    OverlappedPort port;
    int attempts = 3;
    int replyWindow = 5000;  // milliseconds per attempt
    std::string rawReply;    // the bytes of the last reply read by SendCommand
    std::string command;     // the last command line sent by SendCommand, with its CR

    // Sends commandText followed by CR (up to `attempts` times, each waiting at most
    // `replyWindow` ms for the reply to stop growing) and returns the reply body (see
    // ExtractReplyBody), or "error" when no usable reply came. On success `reply` receives the
    // body too; on failure it is left unchanged. Bounded: about attempts x (replyWindow + 1300) ms.
    std::string SendCommand(const std::string& commandText, std::string& reply);
    // CheckAt(), and CheckAti() when that fails.
    bool IsAlive();
    // Sends "AT" CR on an open port, waits 500 ms and is true when the reply holds "OK" CR.
    bool CheckAt();
    // Sends "ATI" CR, waits 500 ms and is true when the reply holds "OK" anywhere.
    bool CheckAti();

    // AT+BIVN into the record (cleared first, see ParseInternalVersion). 1 unless the exchange
    // gave "error".
    int QueryInternalVersion(InternalVersionRecord& record);
    // AT+GMR into the text (cleared first, see ParseFirmwareText). 1 unless the exchange gave
    // "error".
    int QueryFirmwareVersion(char (&text)[kFirmwareTextSize]);
    // AT+GSN: 1 and exactly 15 characters written to buffer (no terminator; callers pass a zeroed
    // 16-byte buffer) when the first line is 15 characters long; else 0, buffer untouched.
    int QueryImei(char* buffer);

private:
    bool TransmitAndWait();
};

// Everything after the first CR LF of a raw reply, or "error" when it has none.
std::string ExtractReplyBody(const std::string& rawReply);

// Reply-body parsers. Fields that do not fit their slot are cut to the slot's width less one, so
// every slot stays terminated; nothing outside the record or text is written.
//
// Clears the record; a body longer than 5 characters fills slots 1 to 10 with its first ten
// comma-separated fields (a missing field leaves its slot empty) and softwareVersion with the rest
// of the line after the tenth comma, less the character before the first CR LF after it (the whole
// rest when there is no CR LF).
void ParseInternalVersion(std::string_view body, InternalVersionRecord& record);
// Clears the text; a body longer than 5 characters with a second line fills it with that line.
void ParseFirmwareText(std::string_view body, char (&text)[kFirmwareTextSize]);
// True, with the 15 characters copied to imei, when the body is longer than 5 characters and its
// first line (ended by CR LF) is exactly 15 characters long; imei is untouched otherwise.
bool ParseImei(std::string_view body, char* imei);

}  // namespace fennwick
