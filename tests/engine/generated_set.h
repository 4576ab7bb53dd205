// The firmware set that make-firmware writes, built in memory for the transfer tests, each file
// with make-firmware's own verdict on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fennwick::testing {

struct GeneratedArchive {
    std::string fileName;
    uint32_t archiveId;
    uint32_t headerLength;
    std::vector<uint8_t> bytes;
    std::string checkResult;  // make-firmware's own verdict: empty for a good archive
};

// The seven files in payload order; small = the test set, otherwise the edition's sizes.
std::vector<GeneratedArchive> GeneratedSet(bool small);
// One file of the set by name, or an empty record.
GeneratedArchive GeneratedFile(const std::string& fileName, bool small);

}  // namespace fennwick::testing
