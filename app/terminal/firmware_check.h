// The check of a firmware set before anything is sent: the seven payload files of a folder, each
// checked whole with CheckArchive (tools/firmware_set.h): tag, lengths, header XOR, signature type,
// and for compressed archives the inner header, the zlib stream and the trailer.
#pragma once

#include <string>
#include <vector>

namespace fennwick::cli {

struct FirmwareSetCheck {
    bool missing = false;                // at least one file is missing or unreadable
    std::vector<std::string> problems;   // one line per bad file: "<path>: <what is wrong>"
    bool Ok() const { return problems.empty(); }
};

// Reads each of the seven files of the folder (names as in the payload folder); nothing is written.
FirmwareSetCheck CheckFirmwareFolder(const std::string& folder);
// Reads a whole regular file; false when it is missing, is not a regular file (folder, FIFO,
// device), is larger than 1 GiB or cannot be read, with the reason in *why ("is a folder, not a
// file", "missing or unreadable", ...).
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string* why = nullptr);

}  // namespace fennwick::cli
