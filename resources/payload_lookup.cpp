// PayloadResource and PayloadManifestText where the program has no resources: the seven files and
// the set's SHA-256 manifest are linked in by the assembler file that the build generates for the
// set (.incbin between begin and end symbols).
#include "host/payload.h"

#define FENNWICK_PAYLOAD_SYMBOLS(id) \
    extern "C" const uint8_t fennwick_payload_##id##_begin[]; \
    extern "C" const uint8_t fennwick_payload_##id##_end[];
FENNWICK_PAYLOAD_SYMBOLS(166)
FENNWICK_PAYLOAD_SYMBOLS(167)
FENNWICK_PAYLOAD_SYMBOLS(225)
FENNWICK_PAYLOAD_SYMBOLS(221)
FENNWICK_PAYLOAD_SYMBOLS(171)
FENNWICK_PAYLOAD_SYMBOLS(226)
FENNWICK_PAYLOAD_SYMBOLS(224)
FENNWICK_PAYLOAD_SYMBOLS(manifest)
#undef FENNWICK_PAYLOAD_SYMBOLS

namespace fennwick {

std::span<const uint8_t> PayloadResource(int resourceId) {
    struct Blob {
        int id;
        const uint8_t* begin;
        const uint8_t* end;
    };
    static const Blob blobs[] = {
        {166, fennwick_payload_166_begin, fennwick_payload_166_end},
        {167, fennwick_payload_167_begin, fennwick_payload_167_end},
        {225, fennwick_payload_225_begin, fennwick_payload_225_end},
        {221, fennwick_payload_221_begin, fennwick_payload_221_end},
        {171, fennwick_payload_171_begin, fennwick_payload_171_end},
        {226, fennwick_payload_226_begin, fennwick_payload_226_end},
        {224, fennwick_payload_224_begin, fennwick_payload_224_end},
    };
    for (const Blob& blob : blobs)
        if (blob.id == resourceId) return {blob.begin, size_t(blob.end - blob.begin)};
    return {};
}

std::string_view PayloadManifestText() {
    return {reinterpret_cast<const char*>(fennwick_payload_manifest_begin),
            size_t(fennwick_payload_manifest_end - fennwick_payload_manifest_begin)};
}

}  // namespace fennwick
