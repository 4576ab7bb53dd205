#include "app/terminal/firmware_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>

#include "app/update_controller.h"
#include "host/payload.h"
#include "host/payload_manifest.h"
#include "tools/firmware_set.h"

namespace fennwick::cli {

namespace {

void AddManifestProblems(const std::vector<ManifestProblem>& problems, FirmwareSetCheck& check) {
    for (const ManifestProblem& problem : problems) {
        check.missing = check.missing || problem.missing;
        // A missing file is already named by the check of the archives.
        if (std::find(check.problems.begin(), check.problems.end(), problem.text) == check.problems.end())
            check.problems.push_back(problem.text);
    }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) return false;
    file.seekg(0, std::ios::beg);
    bytes.resize(static_cast<size_t>(size));
    if (size > 0) file.read(reinterpret_cast<char*>(bytes.data()), size);
    return static_cast<bool>(file) || file.gcount() == size;
}

FirmwareSetCheck CheckFirmwareFolder(const std::string& folder) {
    FirmwareSetCheck check;
    for (const PayloadFile& row : PayloadFileTable) {
        const std::string path = PayloadFilePath(folder, row.fileName);
        std::vector<unsigned char> bytes;
        if (!ReadWholeFile(path, bytes)) {
            check.missing = true;
            check.problems.push_back(path + ": missing or unreadable");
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
    if (!std::filesystem::exists(sumsPath, error)) return check;

    std::vector<unsigned char> bytes;
    Manifest sums;
    std::string problem;
    if (!ReadWholeFile(sumsPath, bytes)) {
        check.problems.push_back(sumsPath + ": cannot be read");
        return check;
    }
    if (!ParseManifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), sums, problem)) {
        check.problems.push_back(sumsPath + ": " + problem);
        return check;
    }
    check.notes.push_back("Using " + sumsPath + ": each of the " + std::to_string(sums.entries.size()) +
                          " files it lists is checked against its SHA-256");
    const std::vector<std::string> names = PayloadFileNames();
    AddManifestProblems(CheckFolderAgainstManifest(folder, sums, names, sumsPath), check);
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

FirmwareSetCheck CheckExtractedFirmware(const std::string& folder) {
    FirmwareSetCheck check = CheckFirmwareFolder(folder);
    AddManifestProblems(CheckFolderAgainstCarriedManifest(folder), check);
    return check;
}

}  // namespace fennwick::cli
