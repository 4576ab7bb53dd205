// The block transfer that carries one wrapped archive to a modem in download mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/payload_set.h"

namespace fennwick {

// XOR of the bytes taken as 16-bit little-endian words; an odd last byte is left out.
uint16_t BlockChecksum(const uint8_t* bytes, size_t length);

struct ProgressBand {
    const char* name;
    int start;
    int span;
};
// One band per file of the carried set (host/payload_set.h), in its order.
extern const ProgressBand ProgressBands[kPayloadSetSize];
// The view's progress value for `sent` of `total` payload bytes of the archive at path.
int ProgressValue(const char* path, uint64_t sent, uint64_t total);

// The start of a data block may follow the start of the previous one by at most this much; a
// slower modem ends the transfer ("the data rate is too low").
inline constexpr uint32_t kDefaultBlockIntervalLimitMs = 300;
// Sets the limit for one channel (0: back to the default); invalid channels are ignored. The
// shipped programs keep the default; a test program whose peer shares a saturated machine may
// allow more.
void SetBlockIntervalLimit(int channel, uint32_t milliseconds);
uint32_t BlockIntervalLimit(int channel);

// Sends the archive (open for binary reading at its start); 1 when the whole payload was
// accepted, 0 after a message.
int DownloadFile(int channel, std::FILE* file, const char* path);

}  // namespace fennwick
