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

// Sends the archive (open for binary reading at its start); 1 when the whole payload was
// accepted, 0 after a message.
int DownloadFile(int channel, std::FILE* file, const char* path);

}  // namespace fennwick
