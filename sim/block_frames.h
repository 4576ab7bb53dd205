// Reading the download block protocol from the modem's side: checksums and the decision where a
// header block ends. Pure functions over byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fennwick::sim {

inline constexpr uint8_t kAccepted[2] = {0xAA, 0x01};
inline constexpr uint8_t kStatusBadChecksum = 0x02;   // sent as AA 02
inline constexpr uint8_t kStatusBadFrame = 0x03;      // AA 03: incomplete or wrong marker
inline constexpr uint8_t kStatusBadHeader = 0x04;     // AA 04: archive header unusable
inline constexpr uint32_t kLargestArchiveHeader = 4096;

uint16_t Le16(const uint8_t* bytes);
uint32_t Le32(const uint8_t* bytes);
// XOR of the bytes taken as 16-bit little-endian words; an odd last byte is left out.
uint16_t FrameChecksum(const uint8_t* bytes, size_t length);
// XOR of the bytes taken as 32-bit little-endian words; remainder bytes are left out.
uint32_t XorWords32(const uint8_t* bytes, size_t length);

// What a header block in `data` (starting with AA 73) amounts to so far. `settled` means that no
// more bytes are expected soon (the sender has paused), so a frame that could still grow by the 8
// optional header bytes is judged on what is there.
struct HeaderVerdict {
    enum class Kind { NeedMore, Accepted, Rejected } kind = Kind::NeedMore;
    size_t frameLength = 0;     // Accepted: bytes of the frame, checksum included
    uint32_t headerLength = 0;  // Accepted: archive header bytes the frame carries
    uint8_t status = 0;         // Rejected: second status byte (after 0xAA)
};
HeaderVerdict ExamineHeaderBlock(const uint8_t* data, size_t size, bool settled);

// Total length of a data block carrying n payload bytes: marker, payload, pad when 2+n is odd,
// checksum.
size_t DataFrameLength(size_t payloadBytes);

}  // namespace fennwick::sim
