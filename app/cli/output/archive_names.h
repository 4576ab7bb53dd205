// Names the engine gives an archive's id and signature type (engine/archive.h), for the inspect verb.
#pragma once

#include <cstdint>

namespace fennwick::cli {

// The short name of the archive id ("LDR"), or nullptr when the id is not in the engine's table.
const char* ArchiveShortName(uint32_t id);
// "SHA1", "SHA1/RSA", or nullptr for other values.
const char* SignatureName(uint32_t type);

}  // namespace fennwick::cli
