// Wrapped archives for tests, built from a few numbers: the one archive builder of the tests (the
// carried firmware set itself comes from tools/firmware_set). Words are 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fennwick::testing {

inline void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t GetWord(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// A wrapped archive: tag, header length, payload length, word 0x0C, id word, signature type,
// further words, the word at 0x18 chosen so that the header's words XOR to zero; then a payload
// of deterministic pseudo-random bytes.
struct ArchiveLayout {
    uint32_t tag = 0x1CE8040A;
    uint32_t headerLength = 32;
    uint32_t payloadLength = 1000;
    uint32_t archiveId = 0;
    uint32_t signatureType = 1;
    uint32_t seed = 1;
};

inline std::vector<uint8_t> MakePayload(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> payload(length);
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : payload) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return payload;
}

inline std::vector<uint8_t> MakeArchive(const ArchiveLayout& layout) {
    std::vector<uint8_t> bytes(layout.headerLength, 0);
    PutWord(bytes, 0x00, layout.tag);
    PutWord(bytes, 0x04, layout.headerLength);
    PutWord(bytes, 0x08, layout.payloadLength);
    PutWord(bytes, 0x0C, 0x50000000);
    PutWord(bytes, 0x10, layout.archiveId);
    PutWord(bytes, 0x14, layout.signatureType);
    for (uint32_t offset = 0x20; offset + 4 <= layout.headerLength; offset += 4) {
        PutWord(bytes, offset, 0x01020304u * (offset / 4) + layout.seed);
    }
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset + 4 <= layout.headerLength; offset += 4) sum ^= GetWord(bytes, offset);
    PutWord(bytes, 0x18, sum);  // the word at 0x18 was 0, so the words now XOR to zero
    auto payload = MakePayload(layout.payloadLength, layout.seed);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// An archive header of 32 bytes (tag, header length 32, payload length, id, signature type 1)
// whose words XOR to zero; with extra8, the 8 bytes after it are needed for that (a word at 36
// that is not zero), so those 40 bytes are what a header block then carries.
inline std::vector<uint8_t> ArchiveHeader(uint32_t payloadLength, uint32_t archiveId, bool extra8) {
    std::vector<uint8_t> header(extra8 ? 40 : 32, 0);
    PutWord(header, 0x00, 0x1CE8040A);
    PutWord(header, 0x04, 32);
    PutWord(header, 0x08, payloadLength);
    PutWord(header, 0x10, archiveId);
    PutWord(header, 0x14, 1);
    if (extra8) PutWord(header, 36, 0x0BADF00D);
    uint32_t sum = 0;
    for (size_t offset = 0; offset + 4 <= header.size(); offset += 4) sum ^= GetWord(header, offset);
    PutWord(header, 0x18, sum);  // the word at 0x18 was 0, so the words now XOR to zero
    return header;
}

}  // namespace fennwick::testing
