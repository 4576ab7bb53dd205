// The whole check of a wrapped archive before anything is sent: the header as
// ParseArchiveHeader reads it, the rules that the generated and the real firmware keep beyond it,
// and for a compressed archive its inner header, zlib stream and trailer. Used by fennwick-cli's
// pre-flight check and inspect verb, and by make-firmware. Standard C++ and zlib only, so that
// make-firmware also builds it with the build machine's compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fennwick {

// A compressed payload: an inner header (tag, its length, the stream's length), the zlib stream,
// then a trailer that starts with kTrailerMagic.
inline constexpr uint32_t kInnerHeaderTag = 0x1CE70100;
inline constexpr uint32_t kInnerHeaderLength = 12;
inline constexpr uint32_t kTrailerLength = 516;
inline constexpr uint8_t kTrailerMagic[4] = {0x9F, 0xAB, 0xE4, 0x3F};

// What the check of one archive found.
struct ArchiveCheck {
    std::string problem;        // empty for a good archive, else what is wrong with it
    bool compressed = false;    // the id word marks a compressed payload
    uint64_t inflatedSize = 0;  // compressed and good: the bytes the zlib stream inflates to
};

// Checks one archive: tag, lengths, header XOR (including the reading of 8 further bytes when the
// header alone does not XOR to zero), signature type, and for compressed archives the inner header,
// the zlib stream (inflated by zlib to its end, its Adler-32 checked, nothing after its end) and
// the trailer.
ArchiveCheck CheckArchiveDetail(std::span<const uint8_t> bytes);
// The problem text of CheckArchiveDetail: empty for a good archive.
std::string CheckArchive(std::span<const uint8_t> bytes);

// Inflates a whole zlib stream with zlib, output discarded. Empty text when the stream ends with
// its last block, its Adler-32 matches and no byte follows it; `inflatedSize` then holds the
// length of the content. Else what is wrong.
std::string InflateZlibStream(std::span<const uint8_t> stream, uint64_t& inflatedSize);

}  // namespace fennwick
