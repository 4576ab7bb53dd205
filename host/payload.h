// The firmware payload carried inside the program: writing its seven files into the payload
// folder before an update, and removing them afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/payload_set.h"

namespace fennwick {

struct PayloadFile {
    int resourceId;
    const char* fileName;
    const char* pathFormat;   // "%s\\nocd.iso.wrapped" style; the separator is the platform's
    const char* failMessage;  // "read nocd.iso.wrapped fail!"
    uint32_t editionSize;
};
// The rows of the carried set (host/payload_set.h), in its order.
inline constexpr int kPayloadFileCount = kPayloadSetSize;
extern const PayloadFile PayloadFileTable[kPayloadFileCount];

// The bytes carried in the executable for a resource id (empty when absent).
std::span<const uint8_t> PayloadResource(int resourceId);
// The SHA-256 manifest of the carried set that the build wrote and embedded beside it, in the
// format of sha256sum (see host/payload_manifest.h); empty when the program carries none.
// Windows: resource kPayloadManifestResourceId of type "CHECKSUMS".
std::string_view PayloadManifestText();
inline constexpr int kPayloadManifestResourceId = FENNWICK_PAYLOAD_MANIFEST_RESOURCE_ID;

// Shows a message to the user (a message box with an OK button in the Windows program).
using ReportMessage = std::function<void(const char* text)>;
// Installs the reporter used by ExtractPayloadFile (default: a line on standard error).
void SetPayloadReporter(ReportMessage reporter);

// "C:\Program Files\Windows Service\Icera" on Windows; below PayloadRoot() elsewhere.
std::string PayloadFolder();

bool PathExists(const char* path);
bool EnsureDirectory(const char* path);
// Makes the three levels of the payload folder, each when missing. POSIX: every folder from "/" to
// the payload folder is opened without following links and must be the user's own (system folders
// of root's on the way excepted); the folders are held until RemovePayloadFolder, and the files
// are written and removed through them.
bool PreparePayloadFolder();
// Why the last PreparePayloadFolder failed, in one line that names the folder (and on POSIX the
// environment variable that chose it, with what to do); empty after a success.
std::string PayloadFolderProblem();
bool ExtractPayloadFile(const PayloadFile& row);
void ExtractPayload();
// Windows: deletes every file of the payload folder, then the folder when empty. POSIX: deletes
// the files this run wrote, then the payload folder and the levels above it that this run made,
// each only while empty. Always true.
bool RemovePayloadFolder();

}  // namespace fennwick
