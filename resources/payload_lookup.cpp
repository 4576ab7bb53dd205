// PayloadResource and PayloadManifestText where the program has no resources: the files of the set
// (host/payload_set.h) and its SHA-256 manifest are linked in by the assembler file that the build
// generates for the set (.incbin between the symbols fennwick_payload_<id>_begin and _end).
#include "host/payload.h"

#define FENNWICK_PAYLOAD_SYMBOLS(id, ...)                     \
    extern "C" const uint8_t fennwick_payload_##id##_begin[]; \
    extern "C" const uint8_t fennwick_payload_##id##_end[];
FENNWICK_PAYLOAD_SET(FENNWICK_PAYLOAD_SYMBOLS)
FENNWICK_PAYLOAD_SYMBOLS(manifest)
#undef FENNWICK_PAYLOAD_SYMBOLS

namespace fennwick {

std::span<const uint8_t> PayloadResource(int resourceId) {
    struct Blob {
        int id;
        const uint8_t* begin;
        const uint8_t* end;
    };
#define FENNWICK_PAYLOAD_BLOB(id, ...) {id, fennwick_payload_##id##_begin, fennwick_payload_##id##_end},
    static const Blob blobs[] = {FENNWICK_PAYLOAD_SET(FENNWICK_PAYLOAD_BLOB)};
#undef FENNWICK_PAYLOAD_BLOB
    for (const Blob& blob : blobs)
        if (blob.id == resourceId) return {blob.begin, size_t(blob.end - blob.begin)};
    return {};
}

std::string_view PayloadManifestText() {
    return {reinterpret_cast<const char*>(fennwick_payload_manifest_begin),
            size_t(fennwick_payload_manifest_end - fennwick_payload_manifest_begin)};
}

}  // namespace fennwick
