#include "tools/firmware_set.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <zlib.h>

namespace fennwick {

#define FENNWICK_FIRMWARE_SET_ROW(resourceId, name, archiveId, compressed, headerLength, word0C, fullSize, smallSize, ...) \
    {resourceId, name, archiveId, compressed, headerLength, word0C, fullSize, smallSize},
const FirmwareSetEntry FirmwareSetTable[kFirmwareSetSize] = {FENNWICK_PAYLOAD_SET(FENNWICK_FIRMWARE_SET_ROW)};
#undef FENNWICK_FIRMWARE_SET_ROW

namespace {

void WriteWord(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    void Fill(uint8_t* out, size_t count) {
        while (count >= 8) {
            uint64_t v = Next();
            std::memcpy(out, &v, 8);  // byte order does not matter, only determinism
            out += 8;
            count -= 8;
        }
        if (count) {
            uint64_t v = Next();
            for (size_t i = 0; i < count; ++i) out[i] = uint8_t(v >> (8 * i));
        }
    }

private:
    uint64_t state_;
};

uint64_t SeedFor(const FirmwareSetEntry& entry, bool small) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a of the file name
    for (const char* c = entry.fileName; *c; ++c) hash = (hash ^ uint8_t(*c)) * 0x100000001B3ull;
    return hash ^ (small ? 0x5A5A5A5Aull : 0);
}

}  // namespace

namespace {

// Words of the readable part of a generated payload: deflate finds repeats and skewed byte counts
// in them, as in real firmware images.
constexpr const char* kTextWords[] = {
    "modem", "loader", "block", "flash", "erase", "write", "verify", "config", "nvram", "boot",
    "table", "entry", "0x0000", "0xFFFF", "section", "image",
};

std::vector<uint8_t> ReadableContent(Random& random, size_t length) {
    std::vector<uint8_t> text;
    text.reserve(length + 16);
    while (text.size() < length) {
        const uint64_t pick = random.Next();
        const char* word = kTextWords[pick % std::size(kTextWords)];
        text.insert(text.end(), word, word + std::strlen(word));
        text.push_back((pick >> 8) % 8 == 0 ? '\n' : ' ');
    }
    text.resize(length);
    return text;
}

}  // namespace

std::vector<uint8_t> ZlibStreamOfLength(std::span<const uint8_t> text, std::span<const uint8_t> filler,
                                        size_t streamLength, size_t& fillerUsed) {
    // The text, deflated and flushed to a byte boundary (the flush ends with an empty stored
    // block), so that stored blocks of ours can follow within the same stream.
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("zlib: deflateInit failed");
    std::vector<uint8_t> out(deflateBound(&z, uLong(text.size())) + 16);
    z.next_in = const_cast<Bytef*>(text.data());
    z.avail_in = uInt(text.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int flushed = deflate(&z, Z_SYNC_FLUSH);
    const size_t deflated = out.size() - z.avail_out;
    const bool whole = flushed == Z_OK && z.avail_in == 0;
    deflateEnd(&z);
    if (!whole) throw std::runtime_error("zlib: deflate did not take the whole text");
    out.resize(deflated);

    const size_t blockRoom = size_t(65535) + 5;
    if (streamLength < deflated + 5 + 4)
        throw std::invalid_argument("zlib stream too short for the deflated text and a final block");
    const size_t room = streamLength - deflated - 4;  // stored blocks: 5 bytes of header each
    const size_t blocks = std::max<size_t>(1, (room + blockRoom - 1) / blockRoom);
    const size_t length = room - 5 * blocks;
    if (filler.size() < length) throw std::invalid_argument("not enough filler for the zlib stream");

    out.reserve(streamLength);
    size_t done = 0;
    for (size_t k = 0; k < blocks; ++k) {
        const size_t n = (k + 1 == blocks) ? length - done : std::min<size_t>(65535, length - done);
        out.push_back(k + 1 == blocks ? 0x01 : 0x00);  // BFINAL on the last, BTYPE 00 (stored)
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), filler.begin() + done, filler.begin() + done + n);
        done += n;
    }
    uLong adler = adler32(0, nullptr, 0);
    adler = adler32(adler, text.data(), uInt(text.size()));
    // Filler lengths reach tens of megabytes: summed in pieces that fit uInt on every platform.
    for (size_t at = 0; at < length; at += size_t(1) << 30)
        adler = adler32(adler, filler.data() + at, uInt(std::min(length - at, size_t(1) << 30)));
    out.push_back(uint8_t(adler >> 24));
    out.push_back(uint8_t(adler >> 16));
    out.push_back(uint8_t(adler >> 8));
    out.push_back(uint8_t(adler));
    fillerUsed = length;
    return out;
}

std::vector<uint8_t> BuildArchive(const FirmwareSetEntry& entry, bool small) {
    const uint32_t size = small ? entry.smallSize : entry.fullSize;
    const uint32_t hlen = entry.headerLength;
    if (hlen < 32 || hlen % 4 != 0 || hlen > uint32_t(kArchiveHeaderRecordSize) || size < hlen)
        throw std::invalid_argument(std::string("bad layout for ") + entry.fileName);
    const uint32_t plen = size - hlen;
    Random random(SeedFor(entry, small));

    std::vector<uint8_t> file(size);
    uint8_t* header = file.data();
    random.Fill(header + 32, hlen - 32);  // further header words: signature material
    WriteWord(header + 0x00, kArchiveTag);
    WriteWord(header + 0x04, hlen);
    WriteWord(header + 0x08, plen);
    WriteWord(header + 0x0C, entry.word0C);
    WriteWord(header + 0x10, (entry.archiveId & 0xFFFFFF) | (entry.compressed ? 1u << 24 : 0));
    WriteWord(header + 0x14, 1);  // SHA1/RSA
    WriteWord(header + 0x1C, 0);
    uint32_t balance = 0;
    for (uint32_t offset = 0; offset < hlen; offset += 4)
        if (offset != 0x18) balance ^= LittleEndianWordAt(file, offset);
    WriteWord(header + 0x18, balance);  // makes the header XOR to zero

    uint8_t* payload = file.data() + hlen;
    if (!entry.compressed) {
        random.Fill(payload, plen);
        return file;
    }
    if (plen < kInnerHeaderLength + 64 + kTrailerLength)
        throw std::invalid_argument(std::string("size too small for a compressed ") + entry.fileName);
    const uint32_t streamLength = plen - kInnerHeaderLength - kTrailerLength;
    // Readable content that deflate compresses (a quarter of the stream's length before
    // compression), then random bytes in stored blocks, as incompressible parts of an image are.
    const std::vector<uint8_t> text = ReadableContent(random, streamLength / 4);
    std::vector<uint8_t> filler(streamLength);
    random.Fill(filler.data(), filler.size());
    size_t used = 0;
    std::vector<uint8_t> stream = ZlibStreamOfLength(text, filler, streamLength, used);
    WriteWord(payload + 0, kInnerHeaderTag);
    WriteWord(payload + 4, kInnerHeaderLength);
    WriteWord(payload + 8, streamLength);
    std::memcpy(payload + kInnerHeaderLength, stream.data(), stream.size());
    uint8_t* trailer = payload + kInnerHeaderLength + streamLength;
    std::memcpy(trailer, kTrailerMagic, 4);
    random.Fill(trailer + 4, kTrailerLength - 4);
    return file;
}

}  // namespace fennwick
