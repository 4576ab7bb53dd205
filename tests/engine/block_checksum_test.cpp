/*
 * Checks the block checksum and the progress figure of the block transfer. The checksum is
 * compared with two fixed results and with a plain reference loop over many lengths and start
 * offsets. The progress figure is compared with a table of paths and byte counts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/block_transfer.h"
#include "tests/engine/transfer_test_support.h"

namespace fennwick {
namespace {

// The checksum written out one word at a time, to compare the engine's against.
uint16_t WordByWord(const std::vector<uint8_t>& bytes, size_t length) {
    uint16_t sum = 0;
    // The low byte comes first in each word. Testing i + 1 against length drops an odd last byte
    // and is also right for length 0, where length - 1 would wrap around.
    for (size_t i = 0; i + 1 < length; i += 2) sum ^= static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
    return sum;
}

TEST(BlockChecksum, WorkedExample) {
    const uint8_t block[] = {0xAA, 0x00, 0x01, 0x02};
    // The words are 0x00AA and 0x0201, and their XOR is 0x02AB.
    EXPECT_EQ(BlockChecksum(block, 4), 0x02AB);
}

TEST(BlockChecksum, OddLastByteIsLeftOut) {
    const uint8_t block[] = {0xAA, 0x00, 0x01, 0x02, 0xFF};
    EXPECT_EQ(BlockChecksum(block, 5), 0x02AB);
    EXPECT_EQ(BlockChecksum(block, 1), 0);
    EXPECT_EQ(BlockChecksum(block, 0), 0);
}

TEST(BlockChecksum, AgreesWithWordByWordForEveryLengthAndOffset) {
    // The 64 spare bytes cover the largest offset, 8, so 16388 bytes can still be read from there.
    auto bytes = testing::MakePayload(16388 + 64, 7);
    for (size_t offset = 0; offset < 9; ++offset) {
        std::vector<uint8_t> shifted(bytes.begin() + static_cast<long>(offset), bytes.end());
        for (size_t length = 0; length <= 80; ++length) {
            ASSERT_EQ(BlockChecksum(shifted.data(), length), WordByWord(shifted, length))
                << "offset " << offset << " length " << length;
        }
        for (size_t length : {7236u, 16386u, 16387u, 16388u}) {
            ASSERT_EQ(BlockChecksum(shifted.data(), length), WordByWord(shifted, length)) << length;
        }
    }
}

TEST(ProgressValue, BandsByNameInThePath) {
    struct Case {
        const char* path;
        uint64_t sent;
        uint64_t total;
        int value;
    };
    // The result is rounded down, so 459084 of 459085 bytes gives 69. A total of 0 gives the start
    // of the band without a division, and a path with no known name gives 0.
    const Case cases[] = {
        {"/p/nocd.iso.wrapped", 0, 100, 5},
        {"/p/nocd.iso.wrapped", 99, 100, 59},
        {"/p/loader.wrapped", 0, 459085, 60},
        {"/p/loader.wrapped", 459084, 459085, 69},
        {"C:\\Program Files\\Windows Service\\Icera\\secondary_boot.wrapped", 50, 100, 71},
        {"/p/factory_tests.wrapped", 99, 100, 72},
        {"/p/modem.wrapped", 5635084 / 2, 5635084, 81},
        {"/p/mass_storage.wrapped", 3, 4, 93},
        {"/p/productConfig.bin", 1420, 1421, 94},
        {"/p/productconfig.bin", 0, 10, 0},             // names are case-sensitive
        {"/p/other.bin", 5, 10, 0},
        {"/loader.wrapped/modem.wrapped", 0, 10, 73},  // a later name replaces an earlier one
        {"/p/nocd.iso.wrapped", 4294967295ull, 4294967296ull, 59},  // no overflow
        {"/p/productConfig.bin", 0, 0, 94},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressValue(c.path, c.sent, c.total), c.value) << c.path << " " << c.sent;
    }
    EXPECT_STREQ(ProgressBands[6].name, "productConfig.bin");
}

}  // namespace
}  // namespace fennwick
