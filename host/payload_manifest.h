// SHA-256 manifests of firmware sets: the one the build embeds beside the carried set, and a
// SHA256SUMS file in a folder of the user's. Both are in the format sha256sum writes and reads:
// one "<64 hex digits>  <name>" (text mode) or "<64 hex digits> *<name>" (binary mode) per line.
// Blank lines and lines beginning with '#' are skipped; a line may end in CR LF. Names are plain
// file names within the folder: a name holding a path separator or a NUL is refused.
#pragma once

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

// SHA-256 of a regular file, read in pieces. False with `error` when it cannot be opened or read.
bool FileSha256(const std::string& path, Sha256Digest& digest, std::string& error);

// One file that failed a manifest check.
struct ManifestProblem {
    std::string name;
    bool missing = false;  // listed but absent or unreadable
    std::string text;      // "<name>: <what is wrong>"
};

// Checks the files of a folder against the manifest: every listed file must be there with its
// digest, and every name in `required` must be listed. Returns the problems (empty: all good);
// `manifestName` names the manifest in them.
std::vector<ManifestProblem> CheckFolderAgainstManifest(const std::string& folder, const Manifest& manifest,
                                                        std::span<const std::string> required,
                                                        std::string_view manifestName = "the manifest");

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
