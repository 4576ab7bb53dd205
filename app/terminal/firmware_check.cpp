/*
 * Judges a firmware set, either in a folder or in the program's memory, and gathers everything
 * wrong with it instead of stopping at the first bad file. The folder checks share
 * CheckFirmwareFolder, which reads each payload file through ReadWholeFile and passes the bytes to
 * CheckArchive. A manifest comparison may follow, and its findings are merged into the same
 * FirmwareSetCheck. An empty problem list means the set passed; the missing flag only tells absent
 * or unreadable files from damaged ones.
 */
#include "app/terminal/firmware_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>

#include "app/update_controller.h"
#include "engine/archive_check.h"
#include "host/payload.h"
#include "host/payload_manifest.h"

namespace fennwick::cli {

namespace {

// A firmware file is far smaller; anything larger is refused before it fills the memory.
constexpr size_t kLargestFileBytes = size_t(1) << 30;

// True for an existing regular file (after links); otherwise false with what the path is.
bool IsRegularFile(const std::string& path, std::string& reason) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code || status.type() == fs::file_type::not_found) {
        reason = "missing or unreadable";
        return false;
    }
    switch (status.type()) {
    case fs::file_type::regular: return true;
    case fs::file_type::directory: reason = "is a folder, not a file"; return false;
    case fs::file_type::fifo: reason = "is a FIFO, not a regular file"; return false;
    case fs::file_type::character:
    case fs::file_type::block: reason = "is a device, not a regular file"; return false;
    case fs::file_type::socket: reason = "is a socket, not a regular file"; return false;
    default: reason = "is not a regular file"; return false;
    }
}

// Once set, the missing flag stays set. Duplicates are recognised by their exact text, so
// rewording the "<path>: <reason>" line in CheckFirmwareFolder can make one file appear twice.
void AddManifestProblems(const std::vector<ManifestProblem>& problems, FirmwareSetCheck& check) {
    for (const ManifestProblem& problem : problems) {
        check.missing = check.missing || problem.missing;
        // A missing file is already named by the check of the archives.
        if (std::find(check.problems.begin(), check.problems.end(), problem.text) == check.problems.end())
            check.problems.push_back(problem.text);
    }
}

}  // namespace

// When the file is refused before reading starts, bytes keeps its old contents; a failure during
// reading leaves part of the file in it. Use bytes only after true.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& why) {
    // Only a regular file is opened: a folder, FIFO or device would block, never end or claim a
    // size it does not have.
    std::string reason;
    if (!IsRegularFile(path, reason)) {
        why = reason;
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = "cannot be opened";
        return false;
    }
    // Read in pieces to the end, whatever size the file had a moment ago.
    bytes.clear();
    char piece[65536];
    // The last piece is usually short, which makes read fail although gcount is above zero. A file
    // of 70000 bytes gives 65536, then 4464 with the stream failed; that piece is still appended
    // before the loop ends.
    while (file.read(piece, sizeof piece) || file.gcount() > 0) {
        if (bytes.size() > kLargestFileBytes) {
            why = "is larger than any firmware file";
            return false;
        }
        bytes.insert(bytes.end(), piece, piece + file.gcount());
        if (!file) break;
    }
    // Reaching the end also sets the fail state, so only bad() tells a real read error. An empty
    // file returns true with no bytes and is left to the caller's check.
    if (file.bad()) {
        why = "cannot be read";
        return false;
    }
    return true;
}

FirmwareSetCheck CheckFirmwareFolder(const std::string& folder) {
    FirmwareSetCheck check;
    for (const PayloadFile& row : PayloadFileTable) {
        const std::string path = PayloadFilePath(folder, row.fileName);
        std::vector<unsigned char> bytes;
        std::string why;
        if (!ReadWholeFile(path, bytes, why)) {
            // An unreadable file counts as missing too, whereas an archive that was read but found
            // damaged leaves the flag alone. The loop goes on, so one run reports all bad files.
            check.missing = true;
            check.problems.push_back(path + ": " + why);
            continue;
        }
        const std::string problem = CheckArchive(std::span<const uint8_t>(bytes.data(), bytes.size()));
        if (!problem.empty()) check.problems.push_back(path + ": " + problem);
    }
    return check;
}

FirmwareSetCheck CheckUserFirmwareFolder(const std::string& folder) {
    FirmwareSetCheck check = CheckFirmwareFolder(folder);
    const std::string sumsPath = PayloadFilePath(folder, kSumsFileName);
    std::error_code error;
    // The sums file is optional: without one, the result of the archive checks stands alone. One
    // that exists but cannot be read or parsed is a problem, not a reason to skip the comparison.
    if (!std::filesystem::exists(sumsPath, error)) return check;

    std::vector<unsigned char> bytes;
    Manifest sums;
    std::string problem;
    if (!ReadWholeFile(sumsPath, bytes, problem)) {
        check.problems.push_back(sumsPath + ": cannot be read");
        return check;
    }
    if (!ParseManifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), sums, problem)) {
        check.problems.push_back(sumsPath + ": " + problem);
        return check;
    }
    // Added before the comparison, so the user sees which sums were used even when files then fail
    // to match.
    check.notes.push_back("Using " + sumsPath + ": each of the " + std::to_string(sums.entries.size()) +
                          " files it lists is checked against its SHA-256");
    const std::vector<std::string> names = PayloadFileNames();
    AddManifestProblems(CheckFolderAgainstManifest(folder, sums, names, sumsPath), check);
    return check;
}

FirmwareSetCheck CheckCarriedFirmware() {
    FirmwareSetCheck check;
    for (const PayloadFile& row : PayloadFileTable) {
        // Nothing is read from disk here, so only the manifest comparison below can set the
        // missing flag.
        const std::string problem = CheckArchive(PayloadResource(row.resourceId));
        if (!problem.empty()) check.problems.push_back(std::string("carried ") + row.fileName + ": " + problem);
    }
    AddManifestProblems(CheckCarriedPayload(), check);
    return check;
}

// Call it after the files have been written: it reads them back from the folder, so a short or
// altered copy is caught.
FirmwareSetCheck CheckExtractedFirmware(const std::string& folder) {
    FirmwareSetCheck check = CheckFirmwareFolder(folder);
    AddManifestProblems(CheckFolderAgainstCarriedManifest(folder), check);
    return check;
}

}  // namespace fennwick::cli
