// Building and checking firmware sets in the wrapped archive format: the seven files that the tool
// carries and sends to the modem. Plain standard C++ so that it also builds with the host compiler
// of a cross build.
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

// Checks one archive: tag, lengths, header XOR (including the reading of 8 further bytes when the
// header alone does not XOR to zero), signature type, and for compressed archives the inner header,
// the zlib stream (header; block layout and Adler-32 when it consists of stored blocks) and the
// trailer. Returns an empty text for a good archive, else what is wrong with it.
std::string CheckArchive(std::span<const uint8_t> bytes);

// Adler-32 of the bytes, continuing from `adler` (1 for a fresh start).
uint32_t Adler32(std::span<const uint8_t> bytes, uint32_t adler = 1);

// Wraps the bytes in a zlib stream made of stored blocks whose total length is exactly
// `streamLength` (at least 11 bytes: 2 header, 5 per block, 4 Adler-32). The content length is
// chosen to fill the stream; `content` supplies it and must be at least that long. Returns the
// stream; `usedContent` receives how many content bytes went in.
std::vector<uint8_t> StoredZlibStream(std::span<const uint8_t> content, size_t streamLength,
                                      size_t& usedContent);

}  // namespace fennwick
