#include "tools/firmware_set.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fennwick {

const FirmwareSetEntry FirmwareSetTable[kFirmwareSetSize] = {
    // id   name                      archive compressed hlen  word0C       full      small
    {166, "nocd.iso.wrapped", 6, true, 96, 0x00000000u, 25811040u, 40011u},
    {167, "loader.wrapped", 3, true, 64, 0x50000000u, 459149u, 2149u},
    {225, "secondary_boot.wrapped", 1, false, 32, 0x50000000u, 158024u, 1624u},
    {221, "factory_tests.wrapped", 2, false, 64, 0x88000000u, 629628u, 3064u},
    {171, "modem.wrapped", 0, true, 96, 0x88000000u, 5635180u, 16480u},
    {226, "mass_storage.wrapped", 7, true, 32, 0x88000000u, 377267u, 1267u},
    {224, "productConfig.bin", 17, false, 32, 0x00000000u, 1453u, 1453u},
};

namespace {

uint32_t ReadWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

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

uint32_t Adler32(std::span<const uint8_t> bytes, uint32_t adler) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    size_t i = 0;
    while (i < bytes.size()) {
        // 5552 is the largest run for which the sums cannot overflow 32 bits.
        size_t end = std::min(bytes.size(), i + 5552);
        for (; i < end; ++i) {
            a += bytes[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

std::vector<uint8_t> StoredZlibStream(std::span<const uint8_t> content, size_t streamLength,
                                      size_t& usedContent) {
    if (streamLength < 11) throw std::invalid_argument("zlib stream too short for one stored block");
    const size_t blockRoom = size_t(65535) + 5;
    size_t inner = streamLength - 6;  // everything but the 2-byte header and the Adler-32
    size_t blocks = std::max<size_t>(1, (inner + blockRoom - 1) / blockRoom);
    size_t length = inner - 5 * blocks;
    if (content.size() < length) throw std::invalid_argument("not enough content for the zlib stream");

    std::vector<uint8_t> out;
    out.reserve(streamLength);
    out.push_back(0x78);  // deflate, 32 KiB window
    out.push_back(0x01);  // no dictionary, fastest; (0x78 * 256 + 0x01) % 31 == 0
    size_t done = 0;
    for (size_t k = 0; k < blocks; ++k) {
        size_t n = (k + 1 == blocks) ? length - done : std::min<size_t>(65535, length - done);
        out.push_back(k + 1 == blocks ? 0x01 : 0x00);  // BFINAL on the last, BTYPE 00 (stored)
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), content.begin() + done, content.begin() + done + n);
        done += n;
    }
    uint32_t adler = Adler32(content.first(length));
    out.push_back(uint8_t(adler >> 24));
    out.push_back(uint8_t(adler >> 16));
    out.push_back(uint8_t(adler >> 8));
    out.push_back(uint8_t(adler));
    usedContent = length;
    return out;
}

std::vector<uint8_t> BuildArchive(const FirmwareSetEntry& entry, bool small) {
    const uint32_t size = small ? entry.smallSize : entry.fullSize;
    const uint32_t hlen = entry.headerLength;
    if (hlen < 32 || hlen % 4 != 0 || hlen > kHeaderRecordSize || size < hlen)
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
        if (offset != 0x18) balance ^= ReadWord(header + offset);
    WriteWord(header + 0x18, balance);  // makes the header XOR to zero

    uint8_t* payload = file.data() + hlen;
    if (!entry.compressed) {
        random.Fill(payload, plen);
        return file;
    }
    if (plen < kInnerHeaderLength + 11 + kTrailerLength)
        throw std::invalid_argument(std::string("size too small for a compressed ") + entry.fileName);
    const uint32_t streamLength = plen - kInnerHeaderLength - kTrailerLength;
    std::vector<uint8_t> content(streamLength);
    random.Fill(content.data(), content.size());
    size_t used = 0;
    std::vector<uint8_t> stream = StoredZlibStream(content, streamLength, used);
    WriteWord(payload + 0, kInnerHeaderTag);
    WriteWord(payload + 4, kInnerHeaderLength);
    WriteWord(payload + 8, streamLength);
    std::memcpy(payload + kInnerHeaderLength, stream.data(), stream.size());
    uint8_t* trailer = payload + kInnerHeaderLength + streamLength;
    std::memcpy(trailer, kTrailerMagic, 4);
    random.Fill(trailer + 4, kTrailerLength - 4);
    return file;
}

namespace {

// Walks a zlib stream; for streams of stored blocks also the block lengths and the Adler-32.
std::string CheckZlibStream(std::span<const uint8_t> stream) {
    if (stream.size() < 2 + 4) return "zlib stream shorter than its header and checksum";
    const uint8_t cmf = stream[0], flg = stream[1];
    if ((cmf & 0x0F) != 8) return "zlib stream does not use deflate";
    if ((cmf >> 4) > 7) return "zlib window size out of range";
    if ((uint32_t(cmf) * 256 + flg) % 31 != 0) return "zlib header check bits wrong";
    if (flg & 0x20) return "zlib stream asks for a preset dictionary";

    size_t pos = 2;
    uint32_t adler = 1;
    for (;;) {
        if (pos >= stream.size()) return "zlib stream ends inside its blocks";
        const uint8_t first = stream[pos];
        if (((first >> 1) & 3) != 0) return "";  // a compressed block: the layout is not walked further
        if (pos + 5 > stream.size()) return "zlib stored block header cut off";
        const uint32_t len = stream[pos + 1] | uint32_t(stream[pos + 2]) << 8;
        const uint32_t nlen = stream[pos + 3] | uint32_t(stream[pos + 4]) << 8;
        if ((len ^ 0xFFFF) != nlen) return "zlib stored block length check wrong";
        pos += 5;
        if (pos + len > stream.size()) return "zlib stored block runs past the stream";
        adler = Adler32(stream.subspan(pos, len), adler);
        pos += len;
        if (first & 1) break;
    }
    if (stream.size() - pos != 4) return "zlib stream length does not match its blocks";
    const uint32_t stored = uint32_t(stream[pos]) << 24 | uint32_t(stream[pos + 1]) << 16 |
                            uint32_t(stream[pos + 2]) << 8 | stream[pos + 3];
    if (stored != adler) return "zlib Adler-32 does not match the content";
    return "";
}

}  // namespace

std::string CheckArchive(std::span<const uint8_t> bytes) {
    const size_t size = bytes.size();
    if (size < 8) return "shorter than 8 bytes";
    const uint32_t tag = ReadWord(bytes.data());
    const uint32_t hlen = ReadWord(bytes.data() + 4);
    if (hlen <= 8 || hlen > size) return "header length " + std::to_string(hlen) + " out of range";
    if (tag != kArchiveTag && tag != kArchiveTagAlt) return "not a wrapped archive (tag)";
    if (hlen > kHeaderRecordSize)
        return "header length " + std::to_string(hlen) + " above " + std::to_string(kHeaderRecordSize);
    if (hlen < 24) return "header too short for the id and signature words";
    const uint32_t plen = ReadWord(bytes.data() + 8);
    if (uint64_t(hlen) + plen != size)
        return "payload length " + std::to_string(plen) + " but " + std::to_string(size - hlen) +
               " bytes follow the header";
    const uint32_t signature = ReadWord(bytes.data() + 0x14);
    if (signature > 1) return "unknown signature type " + std::to_string(signature);

    // Header XOR as the engine computes it in its 160-byte record.
    uint8_t record[kHeaderRecordSize] = {};
    std::memcpy(record, bytes.data(), hlen);
    auto xorWords = [&record](uint32_t length) {
        uint32_t x = 0;
        for (uint32_t i = 0; i + 4 <= length; i += 4) x ^= ReadWord(record + i);
        return x;
    };
    if (xorWords(hlen) != 0) {
        if (hlen + 8 > kHeaderRecordSize || hlen + 8 > size) return "header words do not XOR to zero";
        std::memcpy(record + 24, bytes.data() + hlen, 8);
        if (xorWords(hlen + 8) != 0) return "header words do not XOR to zero";
    }

    const uint32_t idWord = ReadWord(bytes.data() + 0x10);
    if ((idWord >> 24) == 1) {
        std::span<const uint8_t> payload = bytes.subspan(hlen);
        if (payload.size() < kInnerHeaderLength + kTrailerLength) return "compressed payload too short";
        if (ReadWord(payload.data()) != kInnerHeaderTag) return "inner header tag missing";
        if (ReadWord(payload.data() + 4) != kInnerHeaderLength) return "inner header length not 12";
        const uint32_t streamLength = ReadWord(payload.data() + 8);
        if (uint64_t(kInnerHeaderLength) + streamLength + kTrailerLength != payload.size())
            return "compressed stream length " + std::to_string(streamLength) +
                   " does not match the payload length";
        std::string zlib = CheckZlibStream(payload.subspan(kInnerHeaderLength, streamLength));
        if (!zlib.empty()) return zlib;
        if (std::memcmp(payload.data() + kInnerHeaderLength + streamLength, kTrailerMagic, 4) != 0)
            return "trailer does not begin with 9F AB E4 3F";
    }
    return "";
}

}  // namespace fennwick
