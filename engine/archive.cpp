#include "engine/archive.h"

#include <cstring>

#include "engine/log.h"

namespace fennwick {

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

constexpr int kHeaderPrefixSize = 8;   // tag and header length
constexpr int kOffsetPayloadLength = 0x08;
constexpr int kOffsetArchiveId = 0x10;
constexpr int kOffsetSignatureType = 0x14;
constexpr int kExtraWordsOffset = 24;  // where the 8 extra bytes go when the header needs them
constexpr int kExtraBytes = 8;
// Printed for a signature type that has no name.
constexpr const char* kUnknownSignatureName = "unknown";

uint32_t HeaderXor(const WrappedArchiveHeader& header, int length) {
    uint32_t result = 0;
    for (int offset = 0; offset + 4 <= length; offset += 4) result ^= HeaderWord(header, offset);
    return result;
}

const char* SignatureName(uint32_t type) {
    return type < 2 ? SignatureTypeNames[type] : kUnknownSignatureName;
}

}  // namespace

uint32_t HeaderWord(const WrappedArchiveHeader& header, int offset) {
    const uint8_t* p = header.bytes + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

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
        fileSize = std::ftell(file);
        std::rewind(file);
    }

    if (fileSize < kHeaderPrefixSize ||
        std::fread(header.bytes, 1, kHeaderPrefixSize, file) != kHeaderPrefixSize) {
        LogError(channel, "\n#Error: incorrect archive format [%s]\n\n", path);
        return -1;
    }

    uint32_t tag = HeaderWord(header, 0);
    uint32_t headerLength = HeaderWord(header, 4);
    // A header that does not fit the record is refused before any of it is read into the record.
    if (headerLength <= kHeaderPrefixSize || headerLength > static_cast<unsigned long>(fileSize) ||
        headerLength > static_cast<uint32_t>(kArchiveHeaderRecordSize)) {
        LogError(channel, "\n#Error: incorrect archive format [%s]\n\n", path);
        return -1;
    }
    if (tag != kArchiveTag && tag != kArchiveTagAlt) {
        LogError(channel, "\n#Error: incorrect archive tag [%s] (not a wrapped file?)\n\n", path);
        return -1;
    }

    size_t rest = headerLength - kHeaderPrefixSize;
    if (std::fread(header.bytes + kHeaderPrefixSize, 1, rest, file) != rest) {
        LogError(channel, "\n#Error: incorrect archive format [%s]\n\n", path);
        return -1;
    }

    uint32_t payloadLength = HeaderWord(header, kOffsetPayloadLength);
    unsigned long remainder = static_cast<unsigned long>(fileSize) - headerLength;
    if (remainder != payloadLength) {
        LogError(channel, "\n#Error: Header has incorrect file size %d instead of %d [%s]\n\n",
                 static_cast<int>(payloadLength), static_cast<int>(remainder), path);
        return -1;
    }

    uint32_t archiveId = HeaderWord(header, kOffsetArchiveId) & 0x00FFFFFFu;
    const char* signatureName = SignatureName(HeaderWord(header, kOffsetSignatureType));
    int row = FindArchiveType(archiveId);
    if (row >= 0) {
        LogInfo(channel, "\n");
        LogInfo(channel, "\nLoading %s archive [%u KB, %s]...\n", ArchiveTypeTable[row].shortName,
                static_cast<unsigned>(payloadLength / 1024), signatureName);
    } else {
        LogInfo(channel, "\nTry to load archive with ID %u [%lu KB, %s]...\n", static_cast<unsigned>(archiveId),
                static_cast<unsigned long>(payloadLength / 1024), signatureName);
    }

    int length = static_cast<int>(headerLength);
    if (HeaderXor(header, length) == 0) return length;

    // Some headers check out only with the 8 bytes that follow them in the file. The longer
    // header must still fit the record.
    int longer = length + kExtraBytes;
    if (longer <= kArchiveHeaderRecordSize &&
        std::fread(header.bytes + kExtraWordsOffset, 1, kExtraBytes, file) == static_cast<size_t>(kExtraBytes) &&
        HeaderXor(header, longer) == 0) {
        return longer;
    }
    LogError(channel, "\n#Error: incorrect archive file [%s]\n\n", path);
    return -1;
}

}  // namespace fennwick
