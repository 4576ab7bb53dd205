// Building firmware sets in the wrapped archive format: the seven files that the tool carries and
// sends to the modem (make-firmware). The check of an archive is the engine's
// (engine/archive_check.h). Standard C++ and zlib only, so that it also builds with the host
// compiler of a cross build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/archive_check.h"
#include "engine/archive_header.h"
#include "host/payload_set.h"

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
inline constexpr int kFirmwareSetSize = kPayloadSetSize;
// The rows of host/payload_set.h, in its order (the order the payload is written).
extern const FirmwareSetEntry FirmwareSetTable[kFirmwareSetSize];

// The complete bytes of one file of the set; the same entry and size always give the same bytes.
// Throws std::invalid_argument when the size cannot hold the entry's layout.
std::vector<uint8_t> BuildArchive(const FirmwareSetEntry& entry, bool small);

// A zlib stream of exactly `streamLength` bytes as firmware holds it: `text` deflated by zlib
// (compressed blocks), then stored blocks carrying as many bytes of `filler` as the remaining
// length holds, the last block final, and the Adler-32 of all the content. `fillerUsed` receives
// how many filler bytes went in. Throws std::invalid_argument when the deflated text leaves no room
// for the final stored block and the Adler-32, or when `filler` is too short.
std::vector<uint8_t> ZlibStreamOfLength(std::span<const uint8_t> text, std::span<const uint8_t> filler,
                                        size_t streamLength, size_t& fillerUsed);

}  // namespace fennwick
