// Building and checking firmware sets in the wrapped archive format: the seven files that the tool
// carries and sends to the modem. Standard C++ and zlib only, so that it also builds with the host
// compiler of a cross build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/archive.h"

namespace fennwick {

// One file of the set as make-firmware writes it.
struct FirmwareSetEntry {
    int resourceId;           // resource id under which the program carries the file
    const char* fileName;     // name in the payload folder
    uint32_t archiveId;       // low 24 bits of the id word
    bool compressed;          // id word's high byte 1; payload is inner header + zlib + trailer
    uint32_t headerLength;    // 32, 64 or 96
    uint32_t word0C;          // the word at 0x0C, passed on to the modem
    uint32_t fullSize;        // file size in the full set (the edition's size)
    uint32_t smallSize;       // file size in the small set used by tests
};
inline constexpr int kFirmwareSetSize = 7;
// In the order the payload is written: nocd.iso, loader, secondary_boot, factory_tests, modem,
// mass_storage, productConfig.bin.
extern const FirmwareSetEntry FirmwareSetTable[kFirmwareSetSize];

inline constexpr uint32_t kInnerHeaderTag = 0x1CE70100;
inline constexpr uint32_t kInnerHeaderLength = 12;
inline constexpr uint32_t kTrailerLength = 516;
inline constexpr uint8_t kTrailerMagic[4] = {0x9F, 0xAB, 0xE4, 0x3F};
// The engine keeps a header in a record of this many bytes.
inline constexpr uint32_t kHeaderRecordSize = static_cast<uint32_t>(kArchiveHeaderRecordSize);

// The complete bytes of one file of the set; the same entry and size always give the same bytes.
// Throws std::invalid_argument when the size cannot hold the entry's layout.
std::vector<uint8_t> BuildArchive(const FirmwareSetEntry& entry, bool small);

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

// A zlib stream of exactly `streamLength` bytes as firmware holds it: `text` deflated by zlib
// (compressed blocks), then stored blocks carrying as many bytes of `filler` as the remaining
// length holds, the last block final, and the Adler-32 of all the content. `fillerUsed` receives
// how many filler bytes went in. Throws std::invalid_argument when the deflated text leaves no room
// for the final stored block and the Adler-32, or when `filler` is too short.
std::vector<uint8_t> ZlibStreamOfLength(std::span<const uint8_t> text, std::span<const uint8_t> filler,
                                        size_t streamLength, size_t& fillerUsed);

}  // namespace fennwick
