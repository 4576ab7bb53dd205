// The checks of a firmware set before anything is sent to the modem.
//
// Each archive is checked whole with CheckArchive (engine/archive_check.h): tag, lengths, header XOR,
// signature type, and for compressed archives the inner header, the zlib stream (inflated to its
// end, Adler-32 checked) and the trailer. Besides:
//   - a folder of the user's (--firmware DIR): when DIR holds a SHA256SUMS file, every file it lists
//     must be there and match, and it must list the seven payload files;
//   - the carried set: its bytes in the program against the SHA-256 manifest built in beside it,
//     before the modem is looked for; and the files written to the payload folder against the same
//     manifest, once they are written.
#pragma once

#include <string>
#include <vector>

#include "app/cli/output/cli_words.h"
#include "host/payload_manifest.h"

namespace fennwick::cli {

inline constexpr const char* kSumsFileName = "SHA256SUMS";

struct FirmwareSetCheck {
    bool missing = false;                // at least one file is missing or unreadable
    std::vector<std::string> problems;   // one line per bad file: "<path>: <what is wrong>"
    std::vector<std::string> notes;      // what was checked, for the user (e.g. the SHA256SUMS used)
    bool stopped = false;                // the check was ended by its ReadStop before it was whole
    bool Ok() const { return problems.empty() && !stopped; }
};

// What is wrong with `folder` as the folder of a firmware set (--firmware): it is missing, or it is a
// file or a device; one line in the language, empty when it is a folder (its files are checked
// below). A link is followed.
std::string FirmwareFolderProblem(const std::string& folder, Language language = Language::kEnglish);

// Every read of a file below looks at `stop` between two pieces; when it says so the check ends at
// once with `stopped` set.
// Reads each of the seven files of the folder (names as in the payload folder); nothing is written.
FirmwareSetCheck CheckFirmwareFolder(const std::string& folder, const ReadStop& stop = {});
// CheckFirmwareFolder, and the folder's SHA256SUMS when it has one. Every file the SHA256SUMS
// lists must be a regular file (a FIFO or a link to a device is refused, never opened).
FirmwareSetCheck CheckUserFirmwareFolder(const std::string& folder, const ReadStop& stop = {});
// The carried set in the program's memory: each archive, and each against the built-in manifest.
FirmwareSetCheck CheckCarriedFirmware();
// The carried set once written to `folder`: CheckFirmwareFolder and the built-in manifest.
FirmwareSetCheck CheckExtractedFirmware(const std::string& folder);
// Reads a whole regular file; false when it is missing, is not a regular file (folder, FIFO,
// device), is larger than 1 GiB or cannot be read, with the reason in *why ("is a folder, not a
// file", "missing or unreadable", ...), or when `stop` said so between two pieces (kReadStoppedText).
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& why,
                   const ReadStop& stop = {});

}  // namespace fennwick::cli
