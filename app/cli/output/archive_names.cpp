#include "app/cli/output/archive_names.h"

#include "engine/archive.h"

namespace fennwick::cli {

const char* ArchiveShortName(uint32_t id) {
    const int row = FindArchiveType(id);
    return row >= 0 ? ArchiveTypeTable[row].shortName : nullptr;
}

const char* SignatureName(uint32_t type) { return type <= 1 ? SignatureTypeNames[type] : nullptr; }

}  // namespace fennwick::cli
