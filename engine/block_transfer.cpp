#include "engine/block_transfer.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "common/clock.h"
#include "common/waits.h"
#include "engine/archive.h"
#include "engine/at_exchange.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/channel_run.h"
#include "engine/log.h"
#include "engine/modem_progress.h"
#include "engine/notifications.h"
#include "engine/rejection_log.h"
#include "engine/serial_link.h"

namespace fennwick {

#define FENNWICK_PROGRESS_BAND_ROW(resourceId, name, archiveId, compressed, headerLength, word0C, editionSize, smallSize, \
                                   start, span)                                                                    \
    {name, start, span},
const ProgressBand ProgressBands[kPayloadSetSize] = {FENNWICK_PAYLOAD_SET(FENNWICK_PROGRESS_BAND_ROW)};
#undef FENNWICK_PROGRESS_BAND_ROW

namespace {

constexpr uint8_t kFrameMarker = 0xAA;
constexpr uint8_t kHeaderBlockType = 0x73;
constexpr uint8_t kDataBlockType = 0x00;
constexpr uint8_t kAccepted = 0x01;
constexpr int kAckSize = 2;
constexpr int kAttemptsPerBlock = 3;
constexpr int kLoadRetries = 5;
constexpr uint32_t kLoadRetryPauseMs = 2000;
// How long the acknowledgement of one block is waited for. A modem may erase flash before it
// accepts a header block, and may write the last data block to flash before it answers it (no
// later block start bounds that wait, unlike the 300 ms rule between data blocks): tens of seconds
// for a large archive on slow flash. Giving up half-way through a flash is the worst outcome, so
// the wait is long: 90 s, half as much again as the 60 s that such an erase may take, while a
// modem that really stopped is still noticed within a minute and a half. A port that reports an
// error or a hang-up ends the wait at once, whatever this limit.
constexpr uint32_t kAckWaitLimitMs = 90000;
// A modem that takes no data for this long while a frame is written has stopped taking data;
// the transfer ends. Taking data needs no flash work, so this stays short.
constexpr uint32_t kWriteStallLimitMs = 5000;
// Bytes read once after a rejection, for the block-rejection log.
constexpr int kRejectionTrailMax = 260;
constexpr uint8_t kPadByte = 0x00;

// "The send/receive data rate is too low to continue" (GBK).
constexpr const char kRateTooLowMessage[] =
    "\xca\xd5\xb7\xa2\xca\xfd\xbe\xdd\xcb\xd9\xc2\xca\xb5\xcd\xa3\xac\xce\xde\xb7\xa8\xbc\xcc\xd0\xf8";

const ProgressBand* FindProgressBand(const char* path) {
    const ProgressBand* found = nullptr;
    if (!path) return found;
    for (const ProgressBand& band : ProgressBands) {
        if (std::strstr(path, band.name)) found = &band;
    }
    return found;
}

int BandValue(const ProgressBand* band, uint64_t sent, uint64_t total) {
    if (!band) return 0;
    if (total == 0) return band->start;
    return band->start + static_cast<int>(sent * static_cast<uint64_t>(band->span) / total);
}

void PutChecksum(uint8_t* frame, size_t length) {
    uint16_t checksum = BlockChecksum(frame, length);
    frame[length] = static_cast<uint8_t>(checksum & 0xFF);
    frame[length + 1] = static_cast<uint8_t>(checksum >> 8);
}

// Measures how long the link has made no progress. The clock is read only while nothing moves,
// so a transfer that keeps pace costs no clock readings here.
class StallWatch {
public:
    StallWatch(Clock& clock, uint32_t limitMs) : quiet_(Deadline::InMs(clock, limitMs, Deadline::kLater)) {}
    void Progress() { quiet_.Stop(); }
    // True once nothing has moved for longer than the limit.
    bool Expired() {
        if (!quiet_.Running()) {
            quiet_.Restart();
            return false;
        }
        return quiet_.Passed();
    }

private:
    Deadline quiet_;  // runs while nothing moves
};

// Writes the whole frame, looping over short writes. False after a message.
bool WriteFrame(int channel, const uint8_t* frame, int length, Clock& clock) {
    StallWatch watch(clock, kWriteStallLimitMs);
    int written = 0;
    while (written < length) {
        if (WaitCancelled(channel)) {
            LogError(channel, "\n#Error: cancelled with %d bytes of a block unsent\n\n", length - written);
            return false;
        }
        int n = com_Write(channel, frame + written, length - written);
        if (n < 0) {
            LogError(channel, "\n#Error: com_Write %d failed [%s]\n\n", length - written, LinkErrorTextOf(channel));
            return false;
        }
        if (n > 0) {
            written += n;
            RunReport(channel).firmwareSent = true;
            watch.Progress();
        } else if (watch.Expired()) {
            LogError(channel, "\n#Error: the modem took no data for %u ms, %d bytes unsent\n\n",
                     static_cast<unsigned>(kWriteStallLimitMs), length - written);
            return false;
        }
    }
    return true;
}

// Reads the 2-byte acknowledgement into the start of replyBuffer, in as many pieces as it comes.
// True when both bytes arrived, false after a message.
bool ReadAcknowledgement(int channel, ChannelContext& context, Clock& clock) {
    std::memset(context.replyBuffer, 0, kAckSize + 1);
    StallWatch watch(clock, kAckWaitLimitMs);
    int received = 0;
    while (received < kAckSize) {
        if (WaitCancelled(channel)) {
            LogError(channel, "\n#Error: cancelled while waiting for the acknowledgement of a block\n\n");
            return false;
        }
        int n = com_Read(channel, context.replyBuffer + received, kAckSize - received);
        if (n < 0) {
            LogError(channel, "\n#Error: com_Read %d failed [%s]\n\n", kAckSize - received, LinkErrorTextOf(channel));
            return false;
        }
        if (n > 0) {
            received += n;
            watch.Progress();
        } else if (watch.Expired()) {
            LogError(channel, "\n#Error: no acknowledgement from the modem within %u ms\n\n",
                     static_cast<unsigned>(kAckWaitLimitMs));
            return false;
        }
    }
    NoteModemProgress(channel);
    return true;
}

// The block whose rejections end the transfer (0 the header block), for the run's report.
void NoteRejectedBlock(int channel, int blockNumber, int rejections) {
    UpdateReport& report = RunReport(channel);
    report.rejectedBlock = blockNumber;
    report.rejections = rejections;
}

bool Accepted(const ChannelContext& context) {
    return static_cast<uint8_t>(context.replyBuffer[0]) == kFrameMarker &&
           static_cast<uint8_t>(context.replyBuffer[1]) == kAccepted;
}

unsigned AckByte(const ChannelContext& context, int index) {
    return static_cast<uint8_t>(context.replyBuffer[index]);
}

// Sends the header block until it is accepted, at most three attempts. False after a message.
bool SendHeaderBlock(int channel, ChannelContext& context, const WrappedArchiveHeader& header,
                    int headerLength, Clock& clock) {
    uint8_t* frame = context.sendBuffer;
    int rejections = 0;
    for (;;) {
        frame[0] = kFrameMarker;
        frame[1] = kHeaderBlockType;
        frame[2] = static_cast<uint8_t>(context.blockSize & 0xFF);
        frame[3] = static_cast<uint8_t>(context.blockSize >> 8);
        std::memcpy(frame + 4, header.bytes, static_cast<size_t>(headerLength));
        int length = 4 + headerLength;
        PutChecksum(frame, static_cast<size_t>(length));
        length += 2;

        if (!WriteFrame(channel, frame, length, clock)) return false;
        if (!ReadAcknowledgement(channel, context, clock)) return false;
        if (Accepted(context)) return true;
        if (++rejections == kAttemptsPerBlock) {
            LogError(channel, "\n#Error: block rejected [0x%.2X%.2X]\n\n", AckByte(context, 0), AckByte(context, 1));
            NoteRejectedBlock(channel, 0, rejections);
            return false;
        }
    }
}

}  // namespace

void SetBlockIntervalLimit(int channel, uint32_t milliseconds) {
    if (IsValidChannel(channel)) ChannelRunOf(channel).blockIntervalLimitMs.store(milliseconds);
}

uint32_t BlockIntervalLimit(int channel) {
    const uint32_t limit = IsValidChannel(channel) ? ChannelRunOf(channel).blockIntervalLimitMs.load() : 0;
    return limit != 0 ? limit : kDefaultBlockIntervalLimitMs;
}

uint16_t BlockChecksum(const uint8_t* bytes, size_t length) {
    // XOR 32 bytes at a time into four independent accumulators, then eight at a time; the 16-bit
    // lanes of the accumulators fold into one word at the end.
    uint64_t lanes[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        for (int k = 0; k < 4; ++k) {
            uint64_t chunk;
            std::memcpy(&chunk, bytes + i + 8 * k, sizeof chunk);
            lanes[k] ^= chunk;
        }
    }
    uint64_t wide = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
    for (; i + 8 <= length; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, bytes + i, sizeof chunk);
        wide ^= chunk;
    }
    uint16_t folded = static_cast<uint16_t>(wide ^ (wide >> 16) ^ (wide >> 32) ^ (wide >> 48));
    if constexpr (std::endian::native == std::endian::big) {
        folded = static_cast<uint16_t>((folded >> 8) | (folded << 8));
    }
    for (; i + 2 <= length; i += 2) {
        folded ^= static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return folded;
}

int ProgressValue(const char* path, uint64_t sent, uint64_t total) {
    return BandValue(FindProgressBand(path), sent, total);
}

int DownloadFile(int channel, std::FILE* file, const char* path) {
    if (!IsValidChannel(channel)) return 0;
    if (!path) path = "";
    ChannelContext& context = Channel(channel);
    Clock& clock = CurrentClock();

    WrappedArchiveHeader header;
    int headerLength = ReadArchiveHeader(channel, file, path, header);
    if (headerLength < 0) {
        LogError(channel, "\n#Error: Bad file Header\n\n");
        return 0;
    }

    int loaded = RetryUnlessCancelled(
        channel, 1 + kLoadRetries, kLoadRetryPauseMs, [channel] { return SendAtCommand(channel, "AT%%LOAD\r\n"); },
        [](int result) { return result == kAtOk; });
    if (loaded != kAtOk) {
        LogError(channel, "\n#Error: AT%%LOAD command failed\n\n");
        RunReport(channel).loadRefused = true;
        return 0;
    }

    context.blockSize = static_cast<uint16_t>(context.blockSize & ~1u);
    if (context.blockSize == 0) {
        LogError(channel, "\n#Error: block size 0 cannot carry the archive [%s]\n\n", path);
        return 0;
    }

    if (!SendHeaderBlock(channel, context, header, headerLength, clock)) return 0;

    const uint64_t total = HeaderWord(header, 0x08);
    uint64_t remaining = total;
    const ProgressBand* band = FindProgressBand(path);
    const size_t blockSize = context.blockSize;
    uint8_t* frame = context.sendBuffer;
    RejectionLog rejectionLog(channel);  // closed whenever this call returns
    int blockNumber = 0;
    const uint32_t blockIntervalLimit = BlockIntervalLimit(channel);
    uint32_t lastBlockStart = clock.TickMs();

    while (remaining > 0) {
        ++blockNumber;
        uint32_t now = clock.TickMs();
        if (now - lastBlockStart > blockIntervalLimit) {
            LogError(channel, "%s", kRateTooLowMessage);
            return 0;
        }
        lastBlockStart = now;

        const uint64_t sent = total - remaining;
        PostProgress(channel, BandValue(band, sent, total));
        LogInfo(channel, "%2d%%\r", static_cast<int>(sent * 100 / total));

        // Never more than the payload still owed, so the modem gets exactly the payload.
        size_t wanted = remaining < blockSize ? static_cast<size_t>(remaining) : blockSize;
        frame[0] = kFrameMarker;
        frame[1] = kDataBlockType;
        size_t count = std::fread(frame + 2, 1, wanted, file);
        if (count != wanted) {
            LogError(channel,
                     "\n#Error: file ends before its payload was sent [%s]: %llu of %llu bytes read\n\n", path,
                     static_cast<unsigned long long>(sent + count), static_cast<unsigned long long>(total));
            return 0;
        }
        size_t length = 2 + count;
        if (length & 1) frame[length++] = kPadByte;
        PutChecksum(frame, length);
        length += 2;

        for (int rejections = 0;;) {
            if (!WriteFrame(channel, frame, static_cast<int>(length), clock)) return 0;
            if (!ReadAcknowledgement(channel, context, clock)) return 0;
            if (Accepted(context)) break;

            rejectionLog.RecordRejection(blockNumber, rejections, static_cast<uint8_t>(AckByte(context, 0)),
                                         static_cast<uint8_t>(AckByte(context, 1)));
            ++rejections;
            std::memset(context.replyBuffer, 0, kRejectionTrailMax + 1);
            int trail = com_Read(channel, context.replyBuffer, kRejectionTrailMax);
            if (trail < 0) {
                LogError(channel, "\n#Error: com_Read %d failed [%s]\n\n", kRejectionTrailMax,
                         LinkErrorTextOf(channel));
                return 0;
            }
            rejectionLog.WriteDump(frame, length, reinterpret_cast<const uint8_t*>(context.replyBuffer),
                                   static_cast<size_t>(trail));
            if (rejections == kAttemptsPerBlock) {
                LogError(channel, "\n#Error: block rejected %d times. See log.txt.\n\n", kAttemptsPerBlock);
                NoteRejectedBlock(channel, blockNumber, rejections);
                return 0;
            }
        }
        remaining -= count;
    }

    LogInfo(channel, "100%%\n");
    return 1;
}

}  // namespace fennwick
