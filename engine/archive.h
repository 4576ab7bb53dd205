// The wrapped archive as the engine reads it from a file: the header (parsed by
// engine/archive_header.h) and the names of the archive types and signature types.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/archive_header.h"

namespace fennwick {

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

}  // namespace fennwick
