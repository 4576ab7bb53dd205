#include "engine/archive_header.h"

#include <algorithm>
#include <cstring>

namespace fennwick {

namespace {

constexpr uint32_t kHeaderPrefixSize = 8;  // tag and header length

// Takes whole words only: a length of 22 covers the words at 0 to 16 and leaves out the last two
// bytes.
uint32_t RecordXor(const WrappedArchiveHeader& record, uint32_t length) {
    uint32_t result = 0;
    for (uint32_t offset = 0; offset + 4 <= length; offset += 4) result ^= HeaderWord(record, static_cast<int>(offset));
    return result;
}

}  // namespace

uint32_t HeaderWord(const WrappedArchiveHeader& header, int offset) {
    return LittleEndianWordAt(header.bytes, static_cast<size_t>(offset));
}

uint32_t LittleEndianWordAt(std::span<const uint8_t> bytes, size_t offset) {
    // Comparing the offset first keeps the subtraction from wrapping. Of 10 bytes, offset 6 is
    // readable and offset 7 gives 0.
    if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
    const uint8_t* p = bytes.data() + offset;
    // Built byte by byte, so host byte order and alignment do not matter: 0A 04 E8 1C gives
    // kArchiveTag.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

ArchiveHeaderInfo ParseArchiveHeader(std::span<const uint8_t> start, uint64_t fileSize) {
    ArchiveHeaderInfo info;
    const uint64_t atHand = std::min<uint64_t>(start.size(), fileSize);
    if (fileSize < kHeaderPrefixSize || atHand < kHeaderPrefixSize) {
        info.fault = ArchiveHeaderFault::kTooShort;
        // An empty span may have no data at all: memcpy must not be handed its null pointer.
        if (atHand > 0) std::memcpy(info.record.bytes, start.data(), static_cast<size_t>(atHand));
        return info;
    }
    std::memcpy(info.record.bytes, start.data(), kHeaderPrefixSize);
    info.tag = HeaderWord(info.record, 0);
    info.headerLength = HeaderWord(info.record, kArchiveOffsetHeaderLength);
    const uint32_t length = info.headerLength;

    // The words of a header that fits the record and the bytes at hand, and how they XOR.
    const bool fits = length >= kHeaderPrefixSize && length <= uint32_t(kArchiveHeaderRecordSize) && length <= atHand;
    if (fits) {
        std::memcpy(info.record.bytes, start.data(), length);
        info.payloadLength = HeaderWord(info.record, kArchiveOffsetPayloadLength);
        info.idWord = HeaderWord(info.record, kArchiveOffsetIdWord);
        info.signatureType = HeaderWord(info.record, kArchiveOffsetSignatureType);
        if (RecordXor(info.record, length) == 0) {
            info.xorState = ArchiveHeaderXor::kZero;
        } else {
            info.xorState = ArchiveHeaderXor::kNotZero;
            const uint32_t longer = length + kArchiveExtraBytes;
            if (longer <= uint32_t(kArchiveHeaderRecordSize) && longer <= atHand) {
                std::memcpy(info.record.bytes + kArchiveExtraBytesOffset, start.data() + length, kArchiveExtraBytes);
                if (RecordXor(info.record, longer) == 0) info.xorState = ArchiveHeaderXor::kZeroWithFollowingBytes;
            }
        }
    }

    // A header that does not fit the record is refused before its tag is looked at.
    if (length <= kHeaderPrefixSize || length > fileSize) {
        info.fault = ArchiveHeaderFault::kHeaderLengthOutOfRange;
    } else if (length > uint32_t(kArchiveHeaderRecordSize)) {
        info.fault = ArchiveHeaderFault::kHeaderLongerThanRecord;
    } else if (!info.TagKnown()) {
        info.fault = ArchiveHeaderFault::kNotWrapped;
    } else if (!fits) {
        info.fault = ArchiveHeaderFault::kHeaderIncomplete;
    } else if (fileSize - length != info.payloadLength) {
        info.fault = ArchiveHeaderFault::kPayloadLengthMismatch;
    } else if (info.xorState == ArchiveHeaderXor::kNotZero) {
        info.fault = ArchiveHeaderFault::kXorNotZero;
    } else {
        info.fault = ArchiveHeaderFault::kNone;
        info.blockLength = static_cast<int>(length) + (info.xorState == ArchiveHeaderXor::kZero ? 0 : kArchiveExtraBytes);
    }
    return info;
}

}  // namespace fennwick
