/*
 * Verifies a complete wrapped archive held in memory and answers with the first problem as text,
 * an empty text meaning none. CheckArchiveDetail runs CheckLayout, which has ParseArchiveHeader
 * read the header, puts a fault into words and, for a compressed payload, goes on to the inner
 * header, the trailer and the zlib stream. Later steps rely on the bounds proved by earlier ones,
 * so their order matters.
 */
#include "engine/archive_check.h"

#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

#include "engine/archive_header.h"

namespace fennwick {

std::string InflateZlibStream(std::span<const uint8_t> stream, uint64_t& inflatedSize) {
    inflatedSize = 0;
    // avail_in is a uInt; without this test the cast below would cut a longer size and inflate
    // only part of the stream.
    if (stream.size() > std::numeric_limits<uInt>::max()) return "zlib stream longer than zlib takes at once";
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "zlib: inflateInit failed";
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    std::vector<uint8_t> window(1 << 16);  // the content itself is not kept
    std::string problem;
    for (;;) {
        z.next_out = window.data();
        z.avail_out = uInt(window.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        // Counted before the result is looked at, so the final, partly filled round is included:
        // 70000 bytes of content add 65536, then 4464.
        inflatedSize += window.size() - z.avail_out;
        if (result == Z_STREAM_END) break;
        if (result == Z_OK) continue;
        // A truncated stream first returns Z_OK while its input is used up; the next call can make
        // no progress and lands here.
        if (result == Z_BUF_ERROR && z.avail_in == 0) {
            problem = "zlib stream ends before its last block";
        } else if (result == Z_NEED_DICT) {
            problem = "zlib stream asks for a preset dictionary";
        } else if (result == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "incorrect data check") == 0) {
            problem = "zlib Adler-32 does not match the inflated content";
        } else {
            problem = std::string("zlib stream damaged: ") + (z.msg ? z.msg : "inflate error");
        }
        break;
    }
    if (problem.empty() && z.avail_in != 0)
        problem = std::to_string(z.avail_in) + " bytes follow the end of the zlib stream";
    inflateEnd(&z);
    // A damaged stream may have produced output already; that partial count is dropped.
    if (!problem.empty()) inflatedSize = 0;
    return problem;
}

std::string CheckArchive(std::span<const uint8_t> bytes) { return CheckArchiveDetail(bytes).problem; }

namespace {

// The header's words the id word and the signature type need.
constexpr uint32_t kShortestCheckedHeader = 24;

// The parser's verdict in the words of the check. A header with two faults is named by the first
// of: its length against the file, its tag, its length against the record, its length against
// the id and signature words, the payload length, the signature type, the XOR.
std::string CheckLayout(std::span<const uint8_t> bytes, ArchiveCheck& check) {
    const size_t size = bytes.size();
    // The whole archive is at hand, so kHeaderIncomplete cannot arise and has no branch below.
    const ArchiveHeaderInfo header = ParseArchiveHeader(bytes, size);
    const uint32_t hlen = header.headerLength;
    if (header.fault == ArchiveHeaderFault::kTooShort) return "shorter than 8 bytes";
    if (header.fault == ArchiveHeaderFault::kHeaderLengthOutOfRange)
        return "header length " + std::to_string(hlen) + " out of range";
    // The parser ranks an over-long header before the tag. Asking for the tag first means that a
    // 1000-byte file with an unknown tag and header length 200 is reported as not wrapped.
    if (!header.TagKnown()) return "not a wrapped archive (tag)";
    if (header.fault == ArchiveHeaderFault::kHeaderLongerThanRecord)
        return "header length " + std::to_string(hlen) + " above " + std::to_string(kArchiveHeaderRecordSize);
    // The signature word ends at byte 24 (0x14 + 4). In a 20-byte header it would read as 0 from
    // the zeroed record and pass for a valid type.
    if (hlen < kShortestCheckedHeader) return "header too short for the id and signature words";
    if (header.fault == ArchiveHeaderFault::kPayloadLengthMismatch)
        return "payload length " + std::to_string(header.payloadLength) + " but " + std::to_string(size - hlen) +
               " bytes follow the header";
    if (header.signatureType > 1) return "unknown signature type " + std::to_string(header.signatureType);
    if (header.fault == ArchiveHeaderFault::kXorNotZero) return "header words do not XOR to zero";

    // Set before the payload is examined, so it stays true when a later step finds a problem.
    check.compressed = header.Compressed();
    if (check.compressed) {
        std::span<const uint8_t> payload = bytes.subspan(hlen);
        // At least 528 bytes (12 + 516) keep the three word reads below inside the payload.
        if (payload.size() < kInnerHeaderLength + kTrailerLength) return "compressed payload too short";
        if (LittleEndianWordAt(payload, 0) != kInnerHeaderTag) return "inner header tag missing";
        if (LittleEndianWordAt(payload, 4) != kInnerHeaderLength) return "inner header length not 12";
        const uint32_t streamLength = LittleEndianWordAt(payload, 8);
        // Summed in 64 bits, since a huge stream length would wrap in 32. A 1528-byte payload
        // needs a stream length of exactly 1000.
        if (uint64_t(kInnerHeaderLength) + streamLength + kTrailerLength != payload.size())
            return "compressed stream length " + std::to_string(streamLength) +
                   " does not match the payload length";
        if (std::memcmp(payload.data() + kInnerHeaderLength + streamLength, kTrailerMagic, 4) != 0)
            return "trailer does not begin with 9F AB E4 3F";
        return InflateZlibStream(payload.subspan(kInnerHeaderLength, streamLength), check.inflatedSize);
    }
    return "";
}

}  // namespace

ArchiveCheck CheckArchiveDetail(std::span<const uint8_t> bytes) {
    ArchiveCheck check;
    check.problem = CheckLayout(bytes, check);
    if (!check.problem.empty()) check.inflatedSize = 0;
    return check;
}

}  // namespace fennwick
