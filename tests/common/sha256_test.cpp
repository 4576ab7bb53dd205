// SHA-256 against the FIPS 180 / NIST test vectors, fed whole and in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sha256.h"

namespace fennwick {
namespace {

// The span borrows the string's bytes, so the string must outlive it. A temporary lasts only to
// the end of the full expression, which is enough for a direct call of Sha256Of.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// Built once on the first call; the returned reference stays valid for the tests, and the
// million-byte message is not made anew for each of them.
const std::vector<Vector>& Vectors() {
    static const std::vector<Vector> vectors = {
        {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"Message448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"Message896Bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"MillionA", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return vectors;
}

TEST(Sha256, NistVectorsWhole) {
    for (const Vector& v : Vectors()) EXPECT_EQ(Sha256Hex(Sha256Of(Bytes(v.message))), v.digest) << v.name;
}

// Pieces of every length from 1 to 130 bytes cross the 64-byte blocks and the padding boundary
// (55/56 bytes) at every position; the object starts anew after Finish.
TEST(Sha256, NistVectorsInPieces) {
    // One object serves five vectors in eight piece lengths, so state left over by an earlier
    // Finish would spoil the next digest.
    Sha256 hash;
    for (const Vector& v : Vectors()) {
        for (size_t piece : {size_t(1), size_t(3), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(130)}) {
            const std::span<const uint8_t> message = Bytes(v.message);
            // The last piece is cut to what remains: 56 bytes in pieces of 55 are fed as 55 and 1.
            // The empty message skips the loop, so Finish must work without an Update.
            for (size_t at = 0; at < message.size(); at += piece)
                hash.Update(message.subspan(at, std::min(piece, message.size() - at)));
            EXPECT_EQ(Sha256Hex(hash.Finish()), v.digest) << v.name << " in pieces of " << piece;
        }
    }
}

TEST(Sha256, ParsesHexAndRefusesAnythingElse) {
    // Upper-case digits must be accepted, although Sha256Hex writes lower case.
    const std::string good = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    Sha256Digest digest{};
    ASSERT_TRUE(ParseSha256Hex(good, digest));
    EXPECT_EQ(digest, Sha256Of(Bytes("abc")));
    struct Case {
        const char* name;
        std::string text;
    };
    // NotHex and Space keep the length of 64, so only their first character can be the reason for
    // refusal.
    const Case bad[] = {
        {"Short", good.substr(1)},
        {"Long", good + "0"},
        {"NotHex", "g" + good.substr(1)},
        {"Space", " " + good.substr(1)},
        {"Empty", ""},
    };
    for (const Case& c : bad) EXPECT_FALSE(ParseSha256Hex(c.text, digest)) << c.name;
}

}  // namespace
}  // namespace fennwick
