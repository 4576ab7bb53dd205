// A per-channel probe: asks a connected modem whether it answers (AT, ATI) and who it is
// (AT+BIVN, AT+GMR, AT+GSN) over its own OverlappedPort. One thread at a time.
#pragma once

#include <cstddef>
#include <string>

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

class ModemProbe {
public:
    ModemProbe();
    virtual ~ModemProbe();

    OverlappedPort port;
    int attempts = 3;
    int replyWindow = 5000;
    std::string rawReply;
    std::string command;

    // The reply body, or "error"; on success `reply` receives the body too.
    std::string SendCommand(const std::string& commandText, std::string& reply);
    bool IsAlive();
    bool CheckAt();
    bool CheckAti();

    int QueryInternalVersion(InternalVersionRecord& record);
    int QueryFirmwareVersion(char (&text)[kFirmwareTextSize]);
    int QueryImei(char* buffer);  // writes exactly 15 characters on success

private:
    bool TransmitAndWait();
};

// Everything after the first CR LF of a raw reply, or "error" when it has none.
std::string ExtractReplyBody(const std::string& rawReply);

}  // namespace fennwick
