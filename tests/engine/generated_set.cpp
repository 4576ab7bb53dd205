/*
 * Turns FirmwareSetTable entries into in-memory archives, the whole table in order or one by name,
 * each carrying CheckArchive's verdict.
 */
#include "tests/engine/generated_set.h"

#include "tools/firmware_set.h"

namespace fennwick::testing {

namespace {
GeneratedArchive Build(const FirmwareSetEntry& entry, bool small) {
    GeneratedArchive archive{entry.fileName, entry.archiveId, entry.headerLength, BuildArchive(entry, small), {}};
    // Filled in second because the check reads the bytes just built.
    archive.checkResult = CheckArchive(archive.bytes);
    return archive;
}
}  // namespace

std::vector<GeneratedArchive> GeneratedSet(bool small) {
    std::vector<GeneratedArchive> set;
    for (const auto& entry : FirmwareSetTable) set.push_back(Build(entry, small));
    return set;
}

GeneratedArchive GeneratedFile(const std::string& fileName, bool small) {
    for (const auto& entry : FirmwareSetTable) {
        if (fileName == entry.fileName) return Build(entry, small);
    }
    // Zeroed ids and empty bytes; test for empty bytes, since archive id 0 is also used.
    return {};
}

}  // namespace fennwick::testing
