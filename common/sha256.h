// SHA-256 (FIPS 180-4): a small portable implementation for checking firmware files against a
// manifest. Not for secrets: no constant-time guarantees are needed or given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fennwick {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    // Adds bytes to the message; any number of calls, of any length.
    void Update(std::span<const uint8_t> bytes);
    // Ends the message and returns its digest; the object then starts a new message.
    Sha256Digest Finish();

private:
    void Block(const uint8_t* block);
    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_;
    size_t pendingLength_ = 0;
    uint64_t messageLength_ = 0;  // bytes
};

// The digest of one message.
Sha256Digest Sha256Of(std::span<const uint8_t> bytes);
// 64 lower-case hex digits.
std::string Sha256Hex(const Sha256Digest& digest);
// Reads 64 hex digits (either case); false for anything else.
bool ParseSha256Hex(std::string_view text, Sha256Digest& digest);

}  // namespace fennwick
