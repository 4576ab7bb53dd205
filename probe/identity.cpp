// The identity queries of the probe (AT+BIVN, AT+GMR, AT+GSN) and the parsing of their bodies.
#include <cstring>

#include "common/text.h"
#include "probe/modem_probe.h"

namespace fennwick {

namespace {

// Bodies this short carry no value worth parsing.
constexpr size_t kShortestUsefulBody = 5;

template <size_t N>
void Fill(char (&slot)[N], std::string_view text) {
    CopyBounded(slot, N, text);
}

}  // namespace

void ParseInternalVersion(std::string_view body, InternalVersionRecord& record) {
    std::memset(&record, 0, sizeof record);
    if (body.size() <= kShortestUsefulBody) return;

    std::string_view rest = body;
    for (int slot = 1; slot <= 10; ++slot) {
        size_t comma = rest.find(',');
        std::string_view field = "";  // an empty slot when the field is missing
        if (comma != std::string_view::npos) {
            field = rest.substr(0, comma);
            rest.remove_prefix(comma + 1);
        }
        if (slot == 1) {
            Fill(record.slot1, field);
        } else if (slot == 2) {
            Fill(record.slot2, field);
        } else {
            Fill(record.slots3to10[slot - 3], field);
        }
    }

    // The line's last character before its CR LF is not part of the version.
    size_t lineEnd = rest.find("\r\n");
    if (lineEnd == std::string_view::npos) {
        Fill(record.softwareVersion, rest);
    } else if (lineEnd >= 2) {
        Fill(record.softwareVersion, rest.substr(0, lineEnd - 1));
    }
}

void ParseFirmwareText(std::string_view body, char (&text)[kFirmwareTextSize]) {
    std::memset(text, 0, sizeof text);
    if (body.size() <= kShortestUsefulBody) return;
    size_t firstCr = body.find('\r');
    if (firstCr == std::string_view::npos) return;
    size_t lineStart = firstCr + 2;  // past the CR and the character after it (normally LF)
    if (lineStart > body.size()) return;
    size_t lineEnd = body.find('\r', lineStart);
    if (lineEnd == std::string_view::npos) return;
    Fill(text, body.substr(lineStart, lineEnd - lineStart));
}

bool ParseImei(std::string_view body, char* imei) {
    if (body.size() <= kShortestUsefulBody) return false;
    size_t cr = body.find('\r');
    if (cr == std::string_view::npos || cr + 1 >= body.size() || body[cr + 1] != '\n') return false;
    if (cr != kImeiLength) return false;
    std::memcpy(imei, body.data(), kImeiLength);
    return true;
}

int ModemProbe::QueryInternalVersion(InternalVersionRecord& record) {
    std::memset(&record, 0, sizeof record);
    std::string reply;
    if (SendCommand("AT+BIVN", reply) == "error") return 0;
    ParseInternalVersion(reply, record);
    return 1;
}

int ModemProbe::QueryFirmwareVersion(char (&text)[kFirmwareTextSize]) {
    std::memset(text, 0, sizeof text);
    std::string reply;
    if (SendCommand("AT+GMR", reply) == "error") return 0;
    ParseFirmwareText(reply, text);
    return 1;
}

int ModemProbe::QueryImei(char* buffer) {
    std::string reply;
    if (SendCommand("AT+GSN", reply) == "error") return 0;
    return ParseImei(reply, buffer) ? 1 : 0;
}

}  // namespace fennwick
