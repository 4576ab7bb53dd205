// The header of a wrapped archive: 32-bit little-endian words (tag, header length, payload length,
// word 0x0C, id word, signature type, ...) whose words XOR to zero, followed by the payload.
// ParseArchiveHeader is the one reader of these words: the engine's ReadArchiveHeader, the archive
// check (engine/archive_check.h), fennwick-cli's inspect verb and make-firmware all use it.
// Plain standard C++ with no other file of the engine: make-firmware, which a cross build compiles
// with the build machine's compiler, takes this file as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fennwick {

inline constexpr uint32_t kArchiveTag = 0x1CE8040A;
inline constexpr uint32_t kArchiveTagAlt = 0x1CE8060A;
// The engine keeps a header in a record of this many bytes; a longer header is refused.
inline constexpr int kArchiveHeaderRecordSize = 160;
// Some headers XOR to zero only with the 8 bytes that follow them in the file; these take the
// record's bytes from this offset on.
inline constexpr int kArchiveExtraBytesOffset = 24;
inline constexpr int kArchiveExtraBytes = 8;
// The most bytes from the start of a file that ParseArchiveHeader looks at.
inline constexpr size_t kArchiveHeaderLookahead = size_t(kArchiveHeaderRecordSize) + kArchiveExtraBytes;

// Offsets of the header words.
inline constexpr int kArchiveOffsetHeaderLength = 0x04;
inline constexpr int kArchiveOffsetPayloadLength = 0x08;
inline constexpr int kArchiveOffsetIdWord = 0x10;
inline constexpr int kArchiveOffsetSignatureType = 0x14;

struct WrappedArchiveHeader {
    uint8_t bytes[kArchiveHeaderRecordSize];  // the header as read from the file
};

// Little-endian word of the header record at a byte offset (offset + 4 within the record).
uint32_t HeaderWord(const WrappedArchiveHeader& header, int offset);
// Little-endian word at a byte offset of any bytes; 0 where the four bytes are not all there.
uint32_t LittleEndianWordAt(std::span<const uint8_t> bytes, size_t offset);

// Why a header is refused, in the order the checks are made.
enum class ArchiveHeaderFault {
    kNone,
    kTooShort,                // fewer than 8 bytes
    kHeaderLengthOutOfRange,  // header length 8 or less, or longer than the file
    kHeaderLongerThanRecord,  // header length above kArchiveHeaderRecordSize
    kNotWrapped,              // neither tag
    kHeaderIncomplete,        // the header's bytes are not all at hand (read them, or a read came short)
    kPayloadLengthMismatch,   // payload length differs from what follows the header
    kXorNotZero,              // the words XOR to zero neither alone nor with the 8 bytes after them
};

// How the header's words XOR, as the engine tests them in its record.
enum class ArchiveHeaderXor {
    kNotChecked,  // the header does not fit the record or the bytes at hand
    kZero,
    kZeroWithFollowingBytes,  // zero once the 8 bytes after the header take the record's bytes 24..31
    kNotZero,
};

struct ArchiveHeaderInfo {
    ArchiveHeaderFault fault = ArchiveHeaderFault::kTooShort;
    // The words as the file holds them (0 where the file is too short for a word).
    uint32_t tag = 0;
    uint32_t headerLength = 0;
    uint32_t payloadLength = 0;  // from the record: 0 unless the header is at least 12 bytes and fits
    uint32_t idWord = 0;         // from the record (archive id in the low 24 bits, 1 in the high byte: compressed)
    uint32_t signatureType = 0;  // from the record
    ArchiveHeaderXor xorState = ArchiveHeaderXor::kNotChecked;
    // The bytes the header block carries: headerLength, or headerLength + 8 with the following
    // bytes; 0 for a refused header.
    int blockLength = 0;
    // The record: the header's bytes (zero beyond them), with the following 8 bytes at offset 24
    // when they were needed for the XOR.
    WrappedArchiveHeader record{};

    bool Ok() const { return fault == ArchiveHeaderFault::kNone; }
    uint32_t ArchiveId() const { return idWord & 0x00FFFFFFu; }
    bool Compressed() const { return (idWord >> 24) == 1; }
    bool TagKnown() const { return tag == kArchiveTag || tag == kArchiveTagAlt; }
};

// Parses the header from the first bytes of a file of fileSize bytes. `start` holds the file's
// first bytes: its first 8 are enough to refuse a header by its length or tag; for the rest the
// parser needs min(fileSize, header length + 8) bytes and reports kHeaderIncomplete while they are
// not at hand. Pure: no I/O, no log.
ArchiveHeaderInfo ParseArchiveHeader(std::span<const uint8_t> start, uint64_t fileSize);

}  // namespace fennwick
