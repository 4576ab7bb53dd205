/*
 * Checks a set of firmware files, whether it lies in a folder or is carried as resources in the
 * program, and gathers the findings in a FirmwareSetCheck. Two passes build each result: first
 * every row of PayloadFileTable has its archive checked, then the set is held against a manifest.
 * The archive pass has to come first, because the manifest pass drops a problem whose text is
 * already listed. Reading from a folder goes through ReadWholeFile, which can be stopped between
 * pieces; a stop ends the check early and is marked as stopped, not as a problem of the files.
 */
#include "app/terminal/firmware_check.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "app/terminal/outside_text.h"
#include "app/update_rules.h"
#include "common/utf8_path.h"
#include "engine/archive_check.h"
#include "host/payload.h"
#include "host/payload_manifest.h"

namespace fennwick::cli {

namespace {

// Sets missing even when the text is dropped as a duplicate, and never clears it, so a finding of
// the archive pass survives.
void AddManifestProblems(const std::vector<ManifestProblem>& problems, FirmwareSetCheck& check) {
    for (const ManifestProblem& problem : problems) {
        check.missing = check.missing || problem.missing;
        // A missing file is already named by the check of the archives.
        if (std::find(check.problems.begin(), check.problems.end(), problem.text) == check.problems.end())
            check.problems.push_back(problem.text);
    }
}

}  // namespace

// Returns an empty string when the folder can be used. Otherwise the text is a whole sentence for
// the user, such as: --firmware "fw.zip" is a file: it needs the folder that holds the seven
// firmware files. Links are followed, so a link to a folder passes.
std::string FirmwareFolderProblem(const std::string& folder, Language language) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(folder), error);
    if (std::filesystem::is_directory(status)) return "";
    const std::string named = "--firmware \"" + EscapeControls(folder) + "\" ";
    std::string what;
    if (error || !std::filesystem::exists(status))
        what = Pick(language, "names nothing", "nennt nichts");
    else if (std::filesystem::is_regular_file(status))
        what = Pick(language, "is a file", "ist eine Datei");
    else
        what = Pick(language, "is a device or other special file", "ist ein Ger\u00e4t oder eine andere besondere Datei");
    return named + what + Pick(language, ": it needs the folder that holds the seven firmware files",
                               ": es braucht den Ordner, in dem die sieben Firmware-Dateien liegen");
}

// On failure, why holds the reason without the path, which callers put in front. Callers recognise
// a stop by comparing why with kReadStoppedText, so no other reason may use that text. Use bytes
// only after true: a failure midway leaves part of the file in it.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& why,
                   const ReadStop& stop) {
    // Only a regular file is opened: a folder, FIFO or device would block, never end or claim a
    // size it does not have.
    if (std::string problem = RegularFileProblem(path); !problem.empty()) {
        why = std::move(problem);
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileUtf8(path, "rb"), &std::fclose);
    if (!file) {
        why = "cannot be opened";
        return false;
    }
    // Read in pieces to the end, whatever size the file had a moment ago.
    bytes.clear();
    std::vector<char> piece(65536);
    for (;;) {
        // Asked before each piece, so a stop waits for one read of at most 65536 bytes. An empty
        // stop function is never called.
        if (stop && stop()) {
            why = kReadStoppedText;
            return false;
        }
        // A file of 150000 bytes arrives as 65536, 65536 and 18928 bytes, then 0. Zero also comes
        // back on a read error, which ferror tells apart after the loop.
        const size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
        if (got == 0) break;
        // Bounds the memory used if the file keeps growing: the buffer ends at most one piece past
        // the limit.
        if (bytes.size() > kLargestFirmwareFileBytes) {
            why = "is larger than any firmware file";
            return false;
        }
        bytes.insert(bytes.end(), piece.data(), piece.data() + got);
    }
    if (std::ferror(file.get())) {
        why = "cannot be read";
        return false;
    }
    return true;
}

// A bad file does not end the loop, so one run names the problems of all files. Here missing
// covers whatever keeps a file from being read, not just its absence.
FirmwareSetCheck CheckFirmwareFolder(const std::string& folder, const ReadStop& stop) {
    FirmwareSetCheck check;
    for (const PayloadFile& row : PayloadFileTable) {
        const std::string path = PayloadFilePath(folder, row.fileName);
        std::vector<unsigned char> bytes;
        std::string why;
        if (!ReadWholeFile(path, bytes, why, stop)) {
            if (why == kReadStoppedText) {
                check.stopped = true;
                return check;
            }
            check.missing = true;
            check.problems.push_back(path + ": " + why);
            continue;
        }
        const std::string problem = CheckArchive(std::span<const uint8_t>(bytes.data(), bytes.size()));
        if (!problem.empty()) check.problems.push_back(path + ": " + problem);
    }
    return check;
}

// The sums file is optional: without one, the archive check alone decides. One that cannot be read
// or parsed is a problem in itself, and no sums are compared then.
FirmwareSetCheck CheckUserFirmwareFolder(const std::string& folder, const ReadStop& stop) {
    FirmwareSetCheck check = CheckFirmwareFolder(folder, stop);
    if (check.stopped) return check;
    const std::string sumsPath = PayloadFilePath(folder, kSumsFileName);
    std::error_code error;
    if (!std::filesystem::exists(PathFromUtf8(sumsPath), error)) return check;

    std::vector<unsigned char> bytes;
    Manifest sums;
    std::string problem;
    if (!ReadWholeFile(sumsPath, bytes, problem, stop)) {
        check.stopped = problem == kReadStoppedText;
        if (!check.stopped) check.problems.push_back(sumsPath + ": " + problem);
        return check;
    }
    if (!ParseManifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), sums, problem)) {
        check.problems.push_back(sumsPath + ": " + problem);
        return check;
    }
    check.notes.push_back("Using " + sumsPath + ": each of the " + std::to_string(sums.entries.size()) +
                          " files it lists is checked against its SHA-256");
    const std::vector<std::string> names = PayloadFileNames();
    const std::vector<ManifestProblem> problems = CheckFolderAgainstManifest(folder, sums, names, sumsPath, stop);
    // A stop during hashing comes back as an entry in the list. The list is then incomplete, so
    // none of it is reported.
    check.stopped = std::any_of(problems.begin(), problems.end(), [](const ManifestProblem& problem) { return problem.stopped; });
    if (!check.stopped) AddManifestProblems(problems, check);
    return check;
}

FirmwareSetCheck CheckCarriedFirmware() {
    FirmwareSetCheck check;
    for (const PayloadFile& row : PayloadFileTable) {
        const std::string problem = CheckArchive(PayloadResource(row.resourceId));
        if (!problem.empty()) check.problems.push_back(std::string("carried ") + row.fileName + ": " + problem);
    }
    AddManifestProblems(CheckCarriedPayload(), check);
    return check;
}

// Uses the manifest carried in the program, not a sums file in the folder, and offers its caller
// no way to stop it.
FirmwareSetCheck CheckExtractedFirmware(const std::string& folder) {
    FirmwareSetCheck check = CheckFirmwareFolder(folder);
    AddManifestProblems(CheckFolderAgainstCarriedManifest(folder), check);
    return check;
}

}  // namespace fennwick::cli
