// The firmware set the programs carry, one row per file, in the order the files are written to the
// payload folder and sent to the modem. This list is the one place of these facts: the payload
// table (host/payload.h), make-firmware's set (tools/firmware_set.h) and the progress bands of the
// block transfer (engine/block_transfer.h) are expanded from it, and the build reads each row's
// resource id and file name from this file for the resource script and the linked-in lookup
// (host/payload.cmake). Keep one ROW(...) per line, beginning with the resource id and the quoted
// file name.
//
// FENNWICK_PAYLOAD_SET(ROW) calls, for each file,
//   ROW(resourceId, fileName, archiveId, compressed, headerLength, word0C, editionSize, smallSize,
//       progressStart, progressSpan)
//   resourceId     the resource of type "SOFTWARE" under which the program carries the file
//   fileName       its name in the payload folder
//   archiveId, compressed, headerLength, word0C
//                  how make-firmware lays the file out: the archive id (low 24 bits of the id word),
//                  a compressed payload (the id word's high byte 1), the header's length, the word
//                  at 0x0C
//   editionSize    its size in the edition (the full set); smallSize: in the small set of the tests
//   progressStart, progressSpan
//                  the part of the progress bar (0-100) that its transfer fills
#pragma once

// clang-format off
#define FENNWICK_PAYLOAD_SET(ROW) \
    ROW(166, "nocd.iso.wrapped",       6, true,  96, 0x00000000u, 25811040u, 40011u,  5, 55) \
    ROW(167, "loader.wrapped",         3, true,  64, 0x50000000u,   459149u,  2149u, 60, 10) \
    ROW(225, "secondary_boot.wrapped", 1, false, 32, 0x50000000u,   158024u,  1624u, 70,  2) \
    ROW(221, "factory_tests.wrapped",  2, false, 64, 0x88000000u,   629628u,  3064u, 72,  1) \
    ROW(171, "modem.wrapped",          0, true,  96, 0x88000000u,  5635180u, 16480u, 73, 17) \
    ROW(226, "mass_storage.wrapped",   7, true,  32, 0x88000000u,   377267u,  1267u, 90,  4) \
    ROW(224, "productConfig.bin",     17, false, 32, 0x00000000u,     1453u,  1453u, 94,  1)
// clang-format on

// The resource of type "CHECKSUMS" that carries the set's SHA-256 manifest (read by the build too).
#define FENNWICK_PAYLOAD_MANIFEST_RESOURCE_ID 229

#define FENNWICK_PAYLOAD_COUNT_ROW(...) +1
// The number of files in the set.
inline constexpr int kPayloadSetSize = 0 FENNWICK_PAYLOAD_SET(FENNWICK_PAYLOAD_COUNT_ROW);
#undef FENNWICK_PAYLOAD_COUNT_ROW
