// make-firmware's sets: exact sizes and layout, determinism, and the checker on damaged copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "tools/firmware_set.h"

namespace fennwick {
namespace {

uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
    return bytes[offset] | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

void SetWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

const FirmwareSetEntry& Entry(const char* name) {
    for (const FirmwareSetEntry& entry : FirmwareSetTable)
        if (std::strcmp(entry.fileName, name) == 0) return entry;
    throw std::logic_error(name);
}

TEST(FirmwareSet, LayoutOfBothSets) {
    const uint32_t ids[] = {6, 3, 1, 2, 0, 7, 17};
    const uint32_t fullSizes[] = {25811040, 459149, 158024, 629628, 5635180, 377267, 1453};
    std::set<uint32_t> headerLengths, words18;
    int compressed = 0;
    for (bool small : {true, false}) {
        for (int i = 0; i < kFirmwareSetSize; ++i) {
            const FirmwareSetEntry& entry = FirmwareSetTable[i];
            const std::vector<uint8_t> file = BuildArchive(entry, small);
            SCOPED_TRACE(std::string(entry.fileName) + (small ? " (small)" : " (full)"));
            ASSERT_EQ(file.size(), small ? entry.smallSize : fullSizes[i]);
            EXPECT_EQ(Word(file, 0x00), 0x1CE8040Au);
            const uint32_t hlen = Word(file, 0x04);
            EXPECT_EQ(hlen + Word(file, 0x08), file.size());
            EXPECT_EQ(Word(file, 0x10) & 0xFFFFFF, ids[i]);
            EXPECT_EQ(Word(file, 0x14), 1u);
            EXPECT_EQ(Word(file, 0x1C), 0u);
            uint32_t x = 0;
            for (uint32_t offset = 0; offset < hlen; offset += 4) x ^= Word(file, offset);
            EXPECT_EQ(x, 0u);
            const bool isCompressed = (Word(file, 0x10) >> 24) == 1;
            EXPECT_EQ(Word(file, 0x10) >> 24, isCompressed ? 1u : 0u);
            if (isCompressed) {
                EXPECT_EQ(Word(file, hlen), 0x1CE70100u);
                EXPECT_EQ(Word(file, hlen + 4), 12u);
                const uint32_t stream = Word(file, hlen + 8);
                EXPECT_EQ(12 + stream + 516, file.size() - hlen);
                EXPECT_EQ(file[hlen + 12], 0x78);
                const uint8_t magic[] = {0x9F, 0xAB, 0xE4, 0x3F};
                EXPECT_EQ(std::memcmp(&file[hlen + 12 + stream], magic, 4), 0);
            }
            EXPECT_EQ(CheckArchive(file), "");
            if (!small) {
                headerLengths.insert(hlen);
                words18.insert(Word(file, 0x18));
                compressed += isCompressed;
            }
        }
    }
    EXPECT_EQ(headerLengths, (std::set<uint32_t>{32, 64, 96}));
    EXPECT_EQ(words18.size(), size_t(kFirmwareSetSize));  // differs from archive to archive
    EXPECT_EQ(compressed, 4);
    // The two payload lengths the engine's messages are known by.
    EXPECT_EQ(Word(BuildArchive(Entry("loader.wrapped"), false), 8), 459085u);
    EXPECT_EQ(Word(BuildArchive(Entry("productConfig.bin"), false), 8), 1421u);
}

TEST(FirmwareSet, Deterministic) {
    for (const FirmwareSetEntry& entry : FirmwareSetTable) {
        EXPECT_TRUE(BuildArchive(entry, true) == BuildArchive(entry, true)) << entry.fileName;
        EXPECT_FALSE(BuildArchive(entry, true) == BuildArchive(entry, false)) << entry.fileName;
    }
    const std::vector<uint8_t> modem = BuildArchive(Entry("modem.wrapped"), false);
    EXPECT_TRUE(modem == BuildArchive(Entry("modem.wrapped"), false));
}

// The first deflate block of a zlib stream: its BTYPE (0 stored, 1 fixed, 2 dynamic Huffman).
int FirstBlockType(std::span<const uint8_t> stream) { return (stream[2] >> 1) & 3; }

// Where the deflated part of a generated stream ends: the empty stored block of zlib's flush
// (00 00 FF FF) followed by the header of a stored block of ours. 0 when there is none.
size_t DeflatedPartEnd(std::span<const uint8_t> stream) {
    for (size_t i = 2; i + 9 <= stream.size(); ++i) {
        if (stream[i] != 0x00 || stream[i + 1] != 0x00 || stream[i + 2] != 0xFF || stream[i + 3] != 0xFF) continue;
        const uint8_t* h = &stream[i + 4];
        if ((h[0] & ~1) == 0 && (h[1] ^ h[3]) == 0xFF && (h[2] ^ h[4]) == 0xFF) return i + 4;
    }
    return 0;
}

std::vector<uint8_t> Readable(size_t length) {
    std::vector<uint8_t> text(length);
    for (size_t i = 0; i < length; ++i) text[i] = "flash block erase verify "[i % 25];
    return text;
}

// Stream lengths around the stored-block limit, including lengths that full blocks cannot reach:
// each is exact, begins with a really compressed block and inflates through zlib to the text and
// the filler it carries.
TEST(FirmwareSet, ZlibStreamsOfEveryLengthInflate) {
    std::vector<uint8_t> filler(200000);
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = uint8_t(i * 7 + (i >> 9));
    const std::vector<uint8_t> text = Readable(5000);
    size_t used = 0;
    const size_t least = ZlibStreamOfLength(text, filler, 1000, used).size() - used;
    for (size_t length : {least, least + 1, size_t(1000), least + 65540, least + 65541, least + 65544,
                          least + 65545, least + 131080, least + 131081, size_t(150000)}) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> stream = ZlibStreamOfLength(text, filler, length, used);
        ASSERT_EQ(stream.size(), length);
        EXPECT_NE(FirstBlockType(stream), 0);
        uint64_t inflated = 0;
        EXPECT_EQ(InflateZlibStream(stream, inflated), "");
        EXPECT_EQ(inflated, text.size() + used);
    }
    EXPECT_THROW(ZlibStreamOfLength(text, filler, least - 1, used), std::invalid_argument);
    EXPECT_THROW(ZlibStreamOfLength(text, std::span(filler).first(10), 1000, used), std::invalid_argument);
}

// Every compressed archive of both sets holds deflate-compressed blocks and inflates to more
// than its stream; CheckArchiveDetail reports that size.
TEST(FirmwareSet, CompressedArchivesHoldDeflatedBlocks) {
    for (bool small : {true, false}) {
        for (const FirmwareSetEntry& entry : FirmwareSetTable) {
            if (!entry.compressed) continue;
            SCOPED_TRACE(std::string(entry.fileName) + (small ? " (small)" : " (full)"));
            const std::vector<uint8_t> file = BuildArchive(entry, small);
            const uint32_t stream = Word(file, entry.headerLength + 8);
            const std::span<const uint8_t> zlib(&file[entry.headerLength + 12], stream);
            EXPECT_NE(FirstBlockType(zlib), 0);
            EXPECT_GT(DeflatedPartEnd(zlib), size_t(16));
            const ArchiveCheck check = CheckArchiveDetail(file);
            EXPECT_EQ(check.problem, "");
            EXPECT_TRUE(check.compressed);
            EXPECT_GT(check.inflatedSize, uint64_t(stream));
        }
    }
    const ArchiveCheck plain = CheckArchiveDetail(BuildArchive(Entry("productConfig.bin"), true));
    EXPECT_FALSE(plain.compressed);
    EXPECT_EQ(plain.inflatedSize, 0u);
}

// One flipped bit anywhere in a compressed payload's zlib stream is refused: deep in the deflated
// blocks, in the stored blocks after them, in the Adler-32, and in the block headers.
TEST(FirmwareSet, FlippedByteInACompressedPayloadIsRefused) {
    enum Region { kDeflated, kStored, kWhole };
    struct Flip {
        const char* file;
        bool small;
        Region region;
        double at;  // fraction of the region
        uint8_t mask;
    };
    const Flip flips[] = {
        {"modem.wrapped", true, kDeflated, 0.5, 0x01},    {"modem.wrapped", true, kDeflated, 0.9, 0x80},
        {"modem.wrapped", true, kStored, 0.5, 0x10},      {"modem.wrapped", false, kDeflated, 0.75, 0x04},
        {"modem.wrapped", false, kStored, 0.99, 0x01},    {"nocd.iso.wrapped", true, kDeflated, 0.3, 0x20},
        {"loader.wrapped", true, kDeflated, 0.99, 0x02},  {"mass_storage.wrapped", true, kStored, 0.0, 0x01},
        {"mass_storage.wrapped", true, kWhole, 1.0, 0x01},  // the last byte: Adler-32
        {"loader.wrapped", true, kWhole, 0.0, 0x01},        // the zlib header
    };
    for (const Flip& flip : flips) {
        const FirmwareSetEntry& entry = Entry(flip.file);
        std::vector<uint8_t> file = BuildArchive(entry, flip.small);
        const size_t start = entry.headerLength + 12;
        const size_t length = Word(file, entry.headerLength + 8);
        const size_t storedStart = DeflatedPartEnd({&file[start], length});
        ASSERT_GT(storedStart, size_t(16)) << flip.file;
        size_t from = 0, to = length - 1;
        if (flip.region == kDeflated) from = 2, to = storedStart - 5;
        if (flip.region == kStored) from = storedStart, to = length - 5;
        const size_t offset = start + from + size_t(flip.at * double(to - from));
        file[offset] ^= flip.mask;
        const std::string problem = CheckArchive(file);
        EXPECT_NE(problem.find("zlib"), std::string::npos)
            << flip.file << (flip.small ? " small" : " full") << " offset " << offset << ": " << problem;
    }
}

// What the inflating check says about streams cut short, extended or with a wrong checksum.
TEST(FirmwareSet, InflateFindsEveryKindOfDamage) {
    std::vector<uint8_t> filler(3000, 0x5A);
    size_t used = 0;
    const std::vector<uint8_t> good = ZlibStreamOfLength(Readable(4000), filler, 2000, used);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
        const char* expected;
    };
    const Case cases[] = {
        {"Good", [](auto&) {}, ""},
        {"CutShort", [](auto& s) { s.resize(s.size() - 5); }, "ends before its last block"},
        {"ByteAfterTheEnd", [](auto& s) { s.push_back(0); }, "1 bytes follow the end"},
        {"AdlerChanged", [](auto& s) { s.back() ^= 1; }, "Adler-32"},
        {"HeaderCheckBits", [](auto& s) { s[1] ^= 1; }, "header check"},
        {"Dictionary", [](auto& s) { s[1] = 0xBB; }, "dictionary"},  // 0x78BB: FDICT set, check bits right
        {"Empty", [](auto& s) { s.clear(); }, "ends before its last block"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> stream = good;
        c.apply(stream);
        uint64_t inflated = 0;
        const std::string problem = InflateZlibStream(stream, inflated);
        if (*c.expected == 0) {
            EXPECT_EQ(problem, "") << c.name;
            EXPECT_EQ(inflated, 4000u + used) << c.name;
        } else {
            EXPECT_NE(problem.find(c.expected), std::string::npos) << c.name << ": " << problem;
            EXPECT_EQ(inflated, 0u) << c.name;
        }
    }
}

struct Damage {
    const char* name;
    const char* file;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* expected;  // part of the checker's complaint
};

TEST(FirmwareSet, DamagedCopiesFail) {
    const Damage damages[] = {
        {"EmptyFile", "productConfig.bin", [](auto& f) { f.clear(); }, "shorter than 8"},
        {"SevenBytes", "productConfig.bin", [](auto& f) { f.resize(7); }, "shorter than 8"},
        {"WrongTag", "productConfig.bin", [](auto& f) { f[2] = 0xE9; }, "tag"},
        {"HeaderLengthEight", "productConfig.bin", [](auto& f) { SetWord(f, 4, 8); }, "header length 8"},
        {"HeaderLongerThanFile", "productConfig.bin", [](auto& f) { SetWord(f, 4, 5000); }, "out of range"},
        {"HeaderAboveRecord", "modem.wrapped", [](auto& f) { SetWord(f, 4, 164); }, "above 160"},
        {"OneByteTooMany", "secondary_boot.wrapped", [](auto& f) { f.push_back(0); }, "bytes follow the header"},
        {"Truncated", "secondary_boot.wrapped", [](auto& f) { f.pop_back(); }, "bytes follow the header"},
        {"HeaderWordFlipped", "factory_tests.wrapped", [](auto& f) { f[0x30] ^= 0x40; }, "XOR"},
        {"UnknownSignature", "loader.wrapped", [](auto& f) { SetWord(f, 0x14, 2); }, "signature type 2"},
        {"InnerTag", "loader.wrapped", [](auto& f) { f[64] ^= 1; }, "inner header tag"},
        {"InnerLength", "loader.wrapped", [](auto& f) { SetWord(f, 68, 16); }, "inner header length"},
        {"StreamLength", "loader.wrapped", [](auto& f) { SetWord(f, 72, Word(f, 72) - 1); }, "stream length"},
        {"ZlibHeader", "mass_storage.wrapped", [](auto& f) { f[32 + 13] ^= 1; }, "header check"},
        {"Trailer", "nocd.iso.wrapped", [](auto& f) { f[f.size() - 516] = 0; }, "trailer"},
    };
    for (const Damage& damage : damages) {
        std::vector<uint8_t> file = BuildArchive(Entry(damage.file), true);
        damage.apply(file);
        const std::string problem = CheckArchive(file);
        EXPECT_NE(problem.find(damage.expected), std::string::npos) << damage.name << ": " << problem;
    }
}

// A header that XORs to zero only when the engine reads 8 more bytes over words 6 and 7 passes;
// when those bytes do not mend it either, it fails.
TEST(FirmwareSet, EightFurtherHeaderBytes) {
    std::vector<uint8_t> file = BuildArchive(Entry("productConfig.bin"), true);
    const uint32_t word6 = Word(file, 0x18), word7 = Word(file, 0x1C);
    SetWord(file, 0x18, word6 ^ 0x1234);  // the header alone no longer XORs to zero
    // The engine's record then holds words 0-5, the 8 bytes after the header in place of words 6
    // and 7, and two zero words: words 0-5 XOR to word6 ^ word7, so these 8 bytes mend it.
    SetWord(file, 32, word6);
    SetWord(file, 36, word7);
    EXPECT_EQ(CheckArchive(file), "");
    SetWord(file, 36, word7 ^ 1);
    EXPECT_NE(CheckArchive(file).find("XOR"), std::string::npos);
}

#ifdef FENNWICK_MAKE_FIRMWARE_PATH
}  // namespace
}  // namespace fennwick
#include <sys/wait.h>
#include <unistd.h>
namespace fennwick {
namespace {
// The program itself: writes the small set into a folder, checks files, refuses bad ones.
TEST(MakeFirmwareProgram, WritesChecksAndRefuses) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("fennwick-mf-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const std::string tool = FENNWICK_MAKE_FIRMWARE_PATH;
    auto run = [](const std::string& command) {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run(tool + " --small '" + (folder / "set").string() + "'"), 0);
    std::string all;
    for (const FirmwareSetEntry& entry : FirmwareSetTable) {
        const fs::path path = folder / "set" / entry.fileName;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(bytes == BuildArchive(entry, true)) << entry.fileName;
        all += " '" + path.string() + "'";
    }
    EXPECT_EQ(run(tool + " --check" + all), 0);
    // The manifest: one sha256sum line per file, by its name, in the order given.
    const fs::path manifest = folder / "SHA256SUMS";
    ASSERT_EQ(run(tool + " --manifest '" + manifest.string() + "'" + all), 0);
    std::ifstream sums(manifest);
    std::string text((std::istreambuf_iterator<char>(sums)), std::istreambuf_iterator<char>());
    std::string expected;
    for (const FirmwareSetEntry& entry : FirmwareSetTable)
        expected += Sha256Hex(Sha256Of(BuildArchive(entry, true))) + "  " + entry.fileName + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(run(tool + " --manifest '" + manifest.string() + "'"), 2);
    // --help is no usage error; a bare option is.
    EXPECT_EQ(run(tool + " --help"), 0);
    EXPECT_EQ(run(tool + " --bogus"), 2);
    EXPECT_EQ(run(tool + " --manifest '" + manifest.string() + "' '" + (folder / "missing").string() + "'"), 1);

    std::vector<uint8_t> damaged = BuildArchive(Entry("modem.wrapped"), true);
    damaged[0x40] ^= 0x01;
    std::ofstream(folder / "damaged.wrapped", std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
    EXPECT_EQ(run(tool + " --check" + all + " '" + (folder / "damaged.wrapped").string() + "'"), 1);
    EXPECT_EQ(run(tool + " --check '" + (folder / "missing.wrapped").string() + "'"), 1);
    EXPECT_EQ(run(tool + " --check"), 2);
    EXPECT_EQ(run(tool), 2);
    EXPECT_EQ(run(tool + " --bogus '" + folder.string() + "'"), 2);
    fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace fennwick
