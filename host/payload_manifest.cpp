#include "host/payload_manifest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/payload.h"
#include "common/path_separator.h"
#include "common/utf8_path.h"

namespace fennwick {

const ManifestEntry* Manifest::Find(std::string_view name) const {
    for (const ManifestEntry& entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

bool ParseManifest(std::string_view text, Manifest& manifest, std::string& error) {
    manifest.entries.clear();
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        ManifestEntry entry;
        // "<hex>  <name>" or "<hex> *<name>"
        if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*') ||
            !ParseSha256Hex(line.substr(0, 64), entry.digest)) {
            error = where + "not \"<64 hex digits>  <file name>\"";
            return false;
        }
        entry.name = std::string(line.substr(66));
        // A NUL would end the name where the file is opened, so that another file is checked.
        if (entry.name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || entry.name == "." ||
            entry.name == "..") {
            error = where + "\"" + entry.name + "\" is not a plain file name";
            return false;
        }
        if (manifest.Find(entry.name)) {
            error = where + entry.name + " is listed twice";
            return false;
        }
        manifest.entries.push_back(std::move(entry));
    }
    if (manifest.entries.empty()) {
        error = "no file is listed";
        return false;
    }
    return true;
}

std::string RegularFileProblem(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::file_status status = fs::status(PathFromUtf8(path), code);
    if (code || status.type() == fs::file_type::not_found) return "missing or unreadable";
    switch (status.type()) {
    case fs::file_type::regular: return "";
    case fs::file_type::directory: return "is a folder, not a file";
    case fs::file_type::fifo: return "is a FIFO, not a regular file";
    case fs::file_type::character:
    case fs::file_type::block: return "is a device, not a regular file";
    case fs::file_type::socket: return "is a socket, not a regular file";
    default: return "is not a regular file";
    }
}

bool FileSha256(const std::string& path, Sha256Digest& digest, std::string& error, const ReadStop& stop) {
    if (std::string problem = RegularFileProblem(path); !problem.empty()) {
        error = std::move(problem);
        return false;
    }
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    if (!file) {
        error = "missing or unreadable";
        return false;
    }
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    while (file) {
        if (stop && stop()) {
            error = kReadStoppedText;
            return false;
        }
        file.read(buffer.data(), std::streamsize(buffer.size()));
        const std::streamsize got = file.gcount();
        if (got > 0) hash.Update({reinterpret_cast<const uint8_t*>(buffer.data()), size_t(got)});
        total += uint64_t(got > 0 ? got : 0);
        if (total > kLargestFirmwareFileBytes) {
            error = "is larger than any firmware file";
            return false;
        }
    }
    if (file.bad()) {
        error = "read error";
        return false;
    }
    digest = hash.Finish();
    return true;
}

std::vector<ManifestProblem> CheckFolderAgainstManifest(const std::string& folder, const Manifest& manifest,
                                                        std::span<const std::string> required,
                                                        std::string_view manifestName, const ReadStop& stop) {
    std::vector<ManifestProblem> problems;
    for (const std::string& name : required)
        if (!manifest.Find(name))
            problems.push_back({name, false, name + ": not listed in " + std::string(manifestName)});
    for (const ManifestEntry& entry : manifest.entries) {
        const std::string path = folder + kPathSeparator + entry.name;
        Sha256Digest digest{};
        std::string error;
        if (!FileSha256(path, digest, error, stop)) {
            const bool stopped = error == kReadStoppedText;
            problems.push_back({entry.name, !stopped, path + ": " + error, stopped});
            if (stopped) break;  // the caller is ending the check
        } else if (digest != entry.digest) {
            problems.push_back({entry.name, false, path + ": SHA-256 " + Sha256Hex(digest) + " does not match " +
                                                       std::string(manifestName) + " (" + Sha256Hex(entry.digest) + ")"});
        }
    }
    return problems;
}

std::vector<std::string> PayloadFileNames() {
    std::vector<std::string> names;
    for (const PayloadFile& row : PayloadFileTable) names.emplace_back(row.fileName);
    return names;
}

namespace {

// The embedded manifest, or one problem saying why there is none to check against.
bool CarriedManifest(Manifest& manifest, std::vector<ManifestProblem>& problems) {
    std::string error;
    // PayloadManifestText is empty when the program carries no manifest; parsing then fails with
    // "no file is listed", so a missing manifest is reported as a problem and does not pass.
    if (ParseManifest(PayloadManifestText(), manifest, error)) return true;
    problems.push_back({"", false, "the program's SHA-256 manifest of its firmware set is unusable: " + error});
    return false;
}

}  // namespace

std::vector<ManifestProblem> CheckCarriedPayload() {
    std::vector<ManifestProblem> problems;
    Manifest manifest;
    if (!CarriedManifest(manifest, problems)) return problems;
    // Goes by the table, not by the manifest: an entry for a name outside the table is not
    // examined here.
    for (const PayloadFile& row : PayloadFileTable) {
        const ManifestEntry* entry = manifest.Find(row.fileName);
        if (!entry) {
            problems.push_back({row.fileName, false, std::string(row.fileName) + ": not listed in the manifest"});
        } else if (Sha256Of(PayloadResource(row.resourceId)) != entry->digest) {
            problems.push_back({row.fileName, false,
                                std::string(row.fileName) + ": the carried copy does not match its SHA-256 in the manifest"});
        }
    }
    return problems;
}

std::vector<ManifestProblem> CheckFolderAgainstCarriedManifest(const std::string& folder) {
    std::vector<ManifestProblem> problems;
    Manifest manifest;
    if (!CarriedManifest(manifest, problems)) return problems;
    const std::vector<std::string> names = PayloadFileNames();
    // The table's names are passed as required, so a payload file left out of the manifest is
    // reported too.
    return CheckFolderAgainstManifest(folder, manifest, names);
}

std::vector<ManifestProblem> CheckExtractedPayload() {
    std::vector<ManifestProblem> problems = CheckFolderAgainstCarriedManifest(PayloadFolder());
    for (const ManifestProblem& problem : problems) std::fprintf(stderr, "payload: %s\n", problem.text.c_str());
    return problems;
}

}  // namespace fennwick
