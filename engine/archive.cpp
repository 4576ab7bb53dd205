/*
 * Checks the header of a wrapped archive file and readies the file for reading. ReadArchiveHeader
 * reads the start of the file, has ParseArchiveHeader judge it against the file size, and turns a
 * fault into a log line and -1. The archive id then picks the table row named in the loading
 * message. On success the stream stands at blockLength, and that same number is returned.
 */
#include "engine/archive.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/log.h"

namespace fennwick {

// FindArchiveType repeats the row count of 10 as its loop bound, so a new row means changing both.
const ArchiveType ArchiveTypeTable[10] = {
    {"MDM", 0, "/app/modem.wrapped", {1, 0, 0}},
    {"BT2", 1, "/boot/secondary_boot.wrapped", {0, 0, 0}},
    {"IFT", 2, "/app/factory_tests.wrapped", {1, 0, 0}},
    {"LDR", 3, "/app/loader.wrapped", {1, 0, 0}},
    {"IMEI", 4, "/data/factory/imei.bin", {2, 1, 1}},
    {"CUSTCFG", 5, "/data/customConfig.bin", {2, 1, 1}},
    {"ZEROCD", 6, "/zero-cd/mass0.bin", {3, 256, 1}},
    {"MASS", 7, "/app/mass_storage.wrapped", {1, 0, 0}},
    {"AUDIOCFG", 8, "/data/audioConfig.bin", {3, 0, 1}},
    {"COMPAT", 9, "/data/compatibility.bin", {3, 0, 1}},
};

const char* const SignatureTypeNames[2] = {"SHA1", "SHA1/RSA"};

namespace {

// Printed for a signature type that has no name.
constexpr const char* kUnknownSignatureName = "unknown";

const char* SignatureName(uint32_t type) {
    // Types from 2 up would index past the two names.
    return type < 2 ? SignatureTypeNames[type] : kUnknownSignatureName;
}

}  // namespace

// Returns the row, not the id. The -1 for an unlisted id does not stop ReadArchiveHeader, which
// then logs the bare number.
int FindArchiveType(uint32_t id) {
    for (int row = 0; row < 10; ++row) {
        if (ArchiveTypeTable[row].id == id) return row;
    }
    return -1;
}

int ReadArchiveHeader(int channel, std::FILE* file, const char* path, WrappedArchiveHeader& header) {
    std::memset(header.bytes, 0, sizeof header.bytes);
    if (!path) path = "";

    long fileSize = -1;
    if (file && std::fseek(file, 0, SEEK_END) == 0) {
        // A null file, a failed seek and a failing ftell all leave fileSize negative and share the
        // error below.
        fileSize = std::ftell(file);
        std::rewind(file);
    }
    if (fileSize < 0) {
        LogError(channel, "\n#Error: incorrect archive format [%s]\n\n", path);
        return -1;
    }

    // The first 8 bytes tell whether the header is worth reading: a header that does not fit the
    // record is refused before any more of it is read. Then the header and the 8 bytes after it.
    uint8_t start[kArchiveHeaderLookahead];
    size_t got = std::fread(start, 1, std::min<size_t>(8, static_cast<size_t>(fileSize)), file);
    ArchiveHeaderInfo info = ParseArchiveHeader(std::span<const uint8_t>(start, got), static_cast<uint64_t>(fileSize));
    if (info.fault == ArchiveHeaderFault::kHeaderIncomplete) {
        // The smallest of three limits applies: the buffer, the file, and the header with its
        // extra bytes. Widening to 64 bits before the addition keeps a large headerLength from
        // wrapping the sum.
        const size_t wanted = static_cast<size_t>(
            std::min<uint64_t>({sizeof start, static_cast<uint64_t>(fileSize), uint64_t(info.headerLength) + kArchiveExtraBytes}));
        if (wanted > got) got += std::fread(start + got, 1, wanted - got, file);
        // Parses again from the first byte with all that was read; a header that is still
        // incomplete is refused in the switch.
        info = ParseArchiveHeader(std::span<const uint8_t>(start, got), static_cast<uint64_t>(fileSize));
    }
    // Copied before the fault is judged, so the caller's record is filled from the parse even when
    // -1 follows.
    std::memcpy(header.bytes, info.record.bytes, sizeof header.bytes);

    switch (info.fault) {
    case ArchiveHeaderFault::kTooShort:
    case ArchiveHeaderFault::kHeaderIncomplete:
    case ArchiveHeaderFault::kHeaderLengthOutOfRange:
    case ArchiveHeaderFault::kHeaderLongerThanRecord:
        LogError(channel, "\n#Error: incorrect archive format [%s]\n\n", path);
        return -1;
    case ArchiveHeaderFault::kNotWrapped:
        LogError(channel, "\n#Error: incorrect archive tag [%s] (not a wrapped file?)\n\n", path);
        return -1;
    case ArchiveHeaderFault::kPayloadLengthMismatch:
        LogError(channel, "\n#Error: Header has incorrect file size %d instead of %d [%s]\n\n",
                 static_cast<int>(info.payloadLength), static_cast<int>(fileSize - info.headerLength), path);
        return -1;
    // This fault leaves the switch like a good header, so that the loading line is logged before
    // the refusal further down.
    case ArchiveHeaderFault::kXorNotZero:
    case ArchiveHeaderFault::kNone:
        break;
    }

    const uint32_t payloadLength = info.payloadLength;
    const uint32_t archiveId = info.ArchiveId();
    const char* signatureName = SignatureName(info.signatureType);
    int row = FindArchiveType(archiveId);
    if (row >= 0) {
        LogInfo(channel, "\n");
        // The division rounds down: 2047 bytes show as 1 KB.
        LogInfo(channel, "\nLoading %s archive [%u KB, %s]...\n", ArchiveTypeTable[row].shortName,
                static_cast<unsigned>(payloadLength / 1024), signatureName);
    } else {
        LogInfo(channel, "\nTry to load archive with ID %u [%lu KB, %s]...\n", static_cast<unsigned>(archiveId),
                static_cast<unsigned long>(payloadLength / 1024), signatureName);
    }

    // The seek is tried just when the fault is not kXorNotZero; it moves the stream from the end
    // of the bytes read to blockLength, where the caller goes on.
    if (info.fault == ArchiveHeaderFault::kXorNotZero ||
        std::fseek(file, static_cast<long>(info.blockLength), SEEK_SET) != 0) {
        LogError(channel, "\n#Error: incorrect archive file [%s]\n\n", path);
        return -1;
    }
    return info.blockLength;
}

}  // namespace fennwick
