// The wrapped archive format: a header of 32-bit little-endian words (tag, header length,
// payload length, ..., archive id, signature type, ...) whose words XOR to zero, then the payload.
// Plain standard C++: make-firmware (tools/firmware_set.h), which a cross build compiles with the
// host compiler, takes the tags and the record size from here.
#pragma once

#include <cstdint>
#include <cstdio>

namespace fennwick {

inline constexpr uint32_t kArchiveTag = 0x1CE8040A;
inline constexpr uint32_t kArchiveTagAlt = 0x1CE8060A;
inline constexpr int kArchiveHeaderRecordSize = 160;

struct WrappedArchiveHeader {
    uint8_t bytes[kArchiveHeaderRecordSize];  // the header as read from the file
};

struct ArchiveType {
    const char* shortName;
    uint32_t id;
    const char* devicePath;
    int values[3];
};

extern const ArchiveType ArchiveTypeTable[10];
extern const char* const SignatureTypeNames[2];

// Reads and checks the header; returns the header length (the bytes the header block carries),
// with the file positioned after them, or -1 after a message.
int ReadArchiveHeader(int channel, std::FILE* file, const char* path, WrappedArchiveHeader& header);
// Row index in ArchiveTypeTable, or -1.
int FindArchiveType(uint32_t id);

// Little-endian word of the header record at a byte offset.
uint32_t HeaderWord(const WrappedArchiveHeader& header, int offset);

}  // namespace fennwick
