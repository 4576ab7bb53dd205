/*
 * Runs AT exchanges over the port: a command is written, the count of waiting bytes is polled
 * until it stops growing, and the reply is read once and cut to its body. SendCommand,
 * TransmitAndWait and ExtractReplyBody hand over through the members command and rawReply. The
 * liveness checks bypass both members: one write, a fixed sleep, one read.
 */
#include "probe/modem_probe.h"

#include <cstdint>

#include "common/clock.h"

namespace fennwick {

namespace {

constexpr uint32_t kSettleStepMs = 150;
constexpr uint32_t kCheckWaitMs = 500;
constexpr int kMaxReplyBytes = 256;
constexpr size_t kCheckBufferSize = 128;

// Sends a liveness command and reports whether the reply holds `wanted`.
bool CheckReply(OverlappedPort& port, std::string_view line, std::string_view wanted) {
    port.Write(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
    CurrentClock().SleepMs(kCheckWaitMs);
    uint8_t reply[kCheckBufferSize] = {};
    // One byte short of the buffer, so that it stays terminated.
    int got = port.Read(reply, static_cast<int>(kCheckBufferSize) - 1);
    std::string_view text(reinterpret_cast<const char*>(reply), got > 0 ? static_cast<size_t>(got) : 0);
    return text.find(wanted) != std::string_view::npos;
}

}  // namespace

ModemProbe::ModemProbe() = default;

ModemProbe::~ModemProbe() = default;

// A CR without LF after it is skipped, which steps over an echoed command: "AT+GSN\r\r\n123\r\n"
// passes the CR at index 6, matches CR LF at 7 and gives "123\r\n".
std::string ExtractReplyBody(const std::string& rawReply) {
    size_t from = 0;
    while (true) {
        size_t cr = rawReply.find('\r', from);
        if (cr == std::string::npos || cr + 1 >= rawReply.size()) return "error";
        if (rawReply[cr + 1] == '\n') return rawReply.substr(cr + 2);
        from = cr + 1;
    }
}

bool ModemProbe::TransmitAndWait() {
    Clock& clock = CurrentClock();
    const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
    const int length = static_cast<int>(command.size());
    bool answered = false;
    for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
        if (port.Write(bytes, length) < length) continue;
        const uint32_t start = clock.TickMs();
        int before = 0;
        while (true) {
            clock.SleepMs(kSettleStepMs);
            before = port.BytesWaiting();
            clock.SleepMs(kSettleStepMs);
            int after = port.BytesWaiting();
            // Two equal nonzero counts 150 ms apart mean the reply has settled; a silent modem
            // stays at 0 until the window ends.
            if (before >= 1 && after == before) break;
            // Unsigned difference, so that a wrap of the tick count does not end the wait early.
            if (static_cast<uint32_t>(clock.TickMs() - start) > static_cast<uint32_t>(replyWindow)) break;
        }
        // A reply still growing when the window ends counts as an answer too, and is read as far
        // as it came.
        answered = before >= 1;
    }
    if (!answered) return false;
    uint8_t reply[kMaxReplyBytes];
    int got = port.Read(reply, kMaxReplyBytes);
    rawReply.assign(reinterpret_cast<const char*>(reply), got > 0 ? static_cast<size_t>(got) : 0);
    return true;
}

std::string ModemProbe::SendCommand(const std::string& commandText, std::string& reply) {
    command = commandText + "\r";
    if (!TransmitAndWait()) return "error";
    std::string body = ExtractReplyBody(rawReply);
    // Only a raw reply without CR LF is a failure here; with one, "error" is the modem's own text
    // and still reaches reply.
    if (body == "error" && rawReply.find("\r\n") == std::string::npos) return body;
    reply = body;
    return body;
}

bool ModemProbe::CheckAt() {
    if (!port.IsOpen()) return false;
    return CheckReply(port, "AT\r", "OK\r");
}

bool ModemProbe::CheckAti() { return CheckReply(port, "ATI\r", "OK"); }

// On a closed port CheckAt fails at once, while CheckAti still sleeps its 500 ms before failing.
bool ModemProbe::IsAlive() { return CheckAt() || CheckAti(); }

}  // namespace fennwick
