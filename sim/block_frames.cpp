/*
 * Judges received bytes against the block protocol with XOR checksums and keeps no state between
 * calls. ExamineHeaderBlock expects the whole buffer from its first byte, so a caller answered
 * NeedMore calls again with the grown buffer. Data blocks need no such search, as DataFrameLength
 * gives their size from the payload count.
 */
#include "sim/block_frames.h"

namespace fennwick::sim {

uint16_t Le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

uint32_t Le32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

uint16_t FrameChecksum(const uint8_t* bytes, size_t length) {
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum ^= Le16(bytes + i);
    return sum;
}

uint32_t XorWords32(const uint8_t* bytes, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 3 < length; i += 4) sum ^= Le32(bytes + i);
    return sum;
}

HeaderVerdict ExamineHeaderBlock(const uint8_t* data, size_t size, bool settled) {
    HeaderVerdict verdict;
    auto reject = [&](uint8_t status) {
        verdict.kind = HeaderVerdict::Kind::Rejected;
        verdict.status = status;
        return verdict;
    };
    if (size >= 2 && (data[0] != 0xAA || data[1] != 0x73)) return reject(kStatusBadFrame);
    if (size < 12) return settled ? reject(kStatusBadFrame) : verdict;
    if (Le16(data + 2) == 0) return reject(kStatusBadHeader);
    const uint32_t length = Le32(data + 8);  // archive header word at offset 4
    // Limiting the length here also bounds the frame sizes computed below and how long a damaged
    // header can keep the caller waiting.
    if (length < 8 || length > kLargestArchiveHeader) return reject(kStatusBadHeader);

    // Marker and block size take 4 bytes and the checksum 2: a length of 32 gives a short frame of
    // 38 bytes and a long one of 46.
    const size_t shortFrame = 4 + static_cast<size_t>(length) + 2;
    if (size < shortFrame) return settled ? reject(kStatusBadFrame) : verdict;
    const bool shortSumOk = FrameChecksum(data, shortFrame - 2) == Le16(data + shortFrame - 2);
    if (shortSumOk && XorWords32(data + 4, length) == 0) {
        verdict.kind = HeaderVerdict::Kind::Accepted;
        verdict.frameLength = shortFrame;
        verdict.headerLength = length;
        return verdict;
    }
    // The header's words do not XOR to zero on their own: the sender may have added the 8 bytes
    // that follow the header.
    const size_t longFrame = shortFrame + 8;
    if (size < longFrame) return settled ? reject(shortSumOk ? kStatusBadHeader : kStatusBadChecksum) : verdict;
    const bool longSumOk = FrameChecksum(data, longFrame - 2) == Le16(data + longFrame - 2);
    if (longSumOk && XorWords32(data + 4, length + 8) == 0) {
        verdict.kind = HeaderVerdict::Kind::Accepted;
        verdict.frameLength = longFrame;
        verdict.headerLength = length + 8;
        return verdict;
    }
    return reject(longSumOk || shortSumOk ? kStatusBadHeader : kStatusBadChecksum);
}

// Five payload bytes make 2 + 5 = 7, so one pad byte and the checksum bring the frame to 10; four
// make 8 without a pad.
size_t DataFrameLength(size_t payloadBytes) { return 2 + payloadBytes + ((2 + payloadBytes) & 1) + 2; }

}  // namespace fennwick::sim
