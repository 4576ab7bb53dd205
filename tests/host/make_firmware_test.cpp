// make-firmware's sets: exact sizes and layout, determinism, and the checker on damaged copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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

TEST(FirmwareSet, Adler32KnownValues) {
    const std::string text = "Wikipedia";
    EXPECT_EQ(Adler32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0x11E60398u);
    EXPECT_EQ(Adler32({}), 1u);
    std::vector<uint8_t> ones(100000, 0xFF);  // long enough to need the modulo reductions
    uint32_t a = 1, b = 0;
    for (uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(Adler32(ones), (b << 16) | a);
}

// Stream lengths around the stored-block limit, including lengths that full blocks cannot reach.
TEST(FirmwareSet, StoredStreamsOfEveryLength) {
    std::vector<uint8_t> content(200000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7);
    for (size_t length : {11u, 12u, 1000u, 65546u, 65547u, 65549u, 65550u, 65551u, 131086u, 131087u, 150000u}) {
        size_t used = 0;
        const std::vector<uint8_t> stream = StoredZlibStream(content, length, used);
        EXPECT_EQ(stream.size(), length);
        // Wrapped as the payload of a compressed archive, the checker walks its blocks and Adler-32.
        std::vector<uint8_t> file(32 + 12 + length + 516, 0);
        SetWord(file, 0, 0x1CE8040A);
        SetWord(file, 4, 32);
        SetWord(file, 8, uint32_t(file.size() - 32));
        SetWord(file, 0x10, 0x01000000);
        SetWord(file, 0x14, 1);
        SetWord(file, 44 - 12, 0x1CE70100);
        SetWord(file, 36, 12);
        SetWord(file, 40, uint32_t(length));
        std::memcpy(&file[44], stream.data(), length);
        file[44 + length] = 0x9F, file[45 + length] = 0xAB, file[46 + length] = 0xE4, file[47 + length] = 0x3F;
        uint32_t x = 0;
        for (int offset = 0; offset < 32; offset += 4) x ^= Word(file, offset);
        SetWord(file, 0x18, x);
        EXPECT_EQ(CheckArchive(file), "") << length;
    }
    size_t used = 0;
    EXPECT_THROW(StoredZlibStream(content, 10, used), std::invalid_argument);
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
        {"ZlibHeader", "mass_storage.wrapped", [](auto& f) { f[32 + 13] ^= 1; }, "zlib header"},
        {"StoredBlockLength", "mass_storage.wrapped", [](auto& f) { f[32 + 12 + 2 + 3] ^= 1; }, "length check"},
        {"ContentChanged", "modem.wrapped", [](auto& f) { f[96 + 12 + 2 + 5 + 100] ^= 1; }, "Adler-32"},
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
