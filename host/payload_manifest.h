// SHA-256 manifests of firmware sets: the one the build embeds beside the carried set, and a
// SHA256SUMS file in a folder of the user's. Both are in the format sha256sum writes and reads:
// one "<64 hex digits>  <name>" (text mode) or "<64 hex digits> *<name>" (binary mode) per line.
// Blank lines and lines beginning with '#' are skipped; a line may end in CR LF. Names are plain
// file names within the folder: a name holding a path separator or a NUL is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.h"

namespace fennwick {

struct ManifestEntry {
    std::string name;
    Sha256Digest digest;
};

struct Manifest {
    std::vector<ManifestEntry> entries;
    // The entry of a name (exact, case-sensitive), or nullptr.
    const ManifestEntry* Find(std::string_view name) const;
};

// Parses a manifest. False with `error` naming the line ("line 3: ...") when a line is malformed,
// a name comes twice, or no line names a file.
bool ParseManifest(std::string_view text, Manifest& manifest, std::string& error);

// A firmware file is far smaller; a file larger than this is refused before it is read to its end.
inline constexpr uint64_t kLargestFirmwareFileBytes = uint64_t(1) << 30;

// Why `path` (after links) is not a regular file: "missing or unreadable", "is a folder, not a
// file", "is a FIFO, not a regular file", "is a device, not a regular file", ...; empty when it is
// one. A FIFO would block the read that opens it, a device such as /dev/zero never ends: both are
// refused before they are opened.
std::string RegularFileProblem(const std::string& path);

// Asked between two pieces of a long read; true ends the read (a signal the caller watches).
using ReadStop = std::function<bool()>;
inline constexpr const char* kReadStoppedText = "the read was stopped";

// SHA-256 of a regular file, read in pieces of 64 KiB. False with `error` when it is not a regular
// file (RegularFileProblem), cannot be opened or read, is larger than kLargestFirmwareFileBytes, or
// `stop` said so between two pieces (kReadStoppedText).
bool FileSha256(const std::string& path, Sha256Digest& digest, std::string& error, const ReadStop& stop = {});

// One file that failed a manifest check.
struct ManifestProblem {
    std::string name;
    bool missing = false;  // listed but absent or unreadable
    std::string text;      // "<name>: <what is wrong>"
    bool stopped = false;  // its read was ended by the caller's ReadStop: the check is not whole
};

// Checks the files of a folder against the manifest: every listed file must be there with its
// digest, and every name in `required` must be listed. Returns the problems (empty: all good);
// `manifestName` names the manifest in them.
// `stop` is handed to each file's read (FileSha256).
std::vector<ManifestProblem> CheckFolderAgainstManifest(const std::string& folder, const Manifest& manifest,
                                                        std::span<const std::string> required,
                                                        std::string_view manifestName = "the manifest",
                                                        const ReadStop& stop = {});

// The seven payload file names, in the order of PayloadFileTable.
std::vector<std::string> PayloadFileNames();

// The carried set's own bytes (PayloadResource) against the embedded manifest: nothing is written.
std::vector<ManifestProblem> CheckCarriedPayload();
// The payload folder (PayloadFolder()) against the embedded manifest, after extraction; each
// problem is also written as a line on standard error.
std::vector<ManifestProblem> CheckExtractedPayload();
// The same for the files of any folder (the CLI's check of what it extracted).
std::vector<ManifestProblem> CheckFolderAgainstCarriedManifest(const std::string& folder);

}  // namespace fennwick
