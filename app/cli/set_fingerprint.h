// The fingerprint of a firmware set, as `fennwick-cli --version` shows it for the carried set and
// the history keeps it for each update: the first 12 hex digits of the SHA-256 of what `sha256sum`
// prints for the seven files in load order.
#pragma once

#include <string>

namespace fennwick::cli {

// The fingerprint of the carried set: the 12 hex digits `fennwick-cli --version` shows.
std::string CarriedSetFingerprint();
// The same fingerprint of the seven files of a folder (--firmware DIR): the first 12 hex digits of
// the SHA-256 of what `sha256sum` prints for them in load order. Empty with the reason in error
// when a file cannot be read.
std::string FolderSetFingerprint(const std::string& folder, std::string& error);

}  // namespace fennwick::cli
