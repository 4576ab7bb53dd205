// A SHA256SUMS file in a firmware folder of the user's (update --firmware DIR): the parser
// (ParseManifest) and the whole check of the folder against it (CheckUserFirmwareFolder), over a
// folder holding the seven files of the small set.
//  - a refused file gets a one-line reason naming its line, or "no file is listed" when it has no
//    line but blank ones and comments; the folder check then reports that reason alone;
//  - an accepted file lists one entry per line that is neither blank nor a comment, each a plain
//    file name (no separator, not "." or "..", no NUL), none twice; written back in either of
//    sha256sum's modes it reads the same;
//  - the folder check passes exactly when every listed file is in the folder with that digest and
//    the seven are listed, and calls the set missing exactly when a listed file is not there.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/firmware_check.h"
#include "app/core/update_rules.h"
#include "common/sha256.h"
#include "host/payload_manifest.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/firmware_set.h"

namespace {

using namespace fennwick;

struct Fixture {
    std::string folder = fuzz::ScratchFolder();
    std::string sumsPath = PayloadFilePath(folder, cli::kSumsFileName);
    std::map<std::string, Sha256Digest> files;  // the seven, as written to the folder
    Fixture() {
        for (const FirmwareSetEntry& entry : FirmwareSetTable) {
            const std::vector<uint8_t> bytes = BuildArchive(entry, true);
            fuzz::WriteFile(PayloadFilePath(folder, entry.fileName), bytes.data(), bytes.size());
            files[entry.fileName] = Sha256Of(bytes);
        }
    }
};

// The lines of the text as the parser sees them: split at LF, one CR at the end taken off.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

bool SameEntries(const Manifest& a, const Manifest& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].name != b.entries[i].name || a.entries[i].digest != b.entries[i].digest) return false;
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const std::string_view text(reinterpret_cast<const char*>(data), data ? size : 0);
    const std::vector<std::string_view> lines = Lines(text);
    size_t listing = 0;  // lines that are neither blank nor comments
    for (std::string_view line : lines) listing += !line.empty() && line.front() != '#';

    Manifest manifest;
    std::string error;
    const bool parsed = ParseManifest(text, manifest, error);
    if (!parsed) {
        FUZZ_EXPECT(!error.empty());
        FUZZ_EXPECT(error.find('\n') == std::string::npos);
        if (error == "no file is listed") {
            FUZZ_EXPECT(listing == 0);
        } else {
            FUZZ_EXPECT(error.compare(0, 5, "line ") == 0);
            const size_t number = std::stoul(error.substr(5));
            FUZZ_EXPECT(number >= 1 && number <= lines.size());
        }
    } else {
        FUZZ_EXPECT(manifest.entries.size() == listing);
        for (size_t i = 0; i < manifest.entries.size(); ++i) {
            const std::string& name = manifest.entries[i].name;
            FUZZ_EXPECT(!name.empty() && name != "." && name != "..");
            FUZZ_EXPECT(name.find_first_of(std::string_view("/\\\n\0", 4)) == std::string::npos);
            FUZZ_EXPECT(manifest.Find(name) == &manifest.entries[i]);
        }
        // Written back: text mode with CR LF ends (a name may end in CR, and keeps it), and binary
        // mode in upper case with LF ends unless a name ends in CR (which an LF end would lose).
        std::string textMode, binaryMode;
        bool endsInCr = false;
        for (const ManifestEntry& entry : manifest.entries) {
            textMode += Sha256Hex(entry.digest) + "  " + entry.name + "\r\n";
            binaryMode += "# " + entry.name.substr(0, 3) + "\n" + Upper(Sha256Hex(entry.digest)) + " *" + entry.name + "\n";
            endsInCr = endsInCr || entry.name.back() == '\r';
        }
        Manifest again;
        FUZZ_EXPECT(ParseManifest(textMode, again, error) && SameEntries(manifest, again));
        if (!endsInCr) FUZZ_EXPECT(ParseManifest(binaryMode, again, error) && SameEntries(manifest, again));
    }

    fuzz::WriteFile(fixture.sumsPath, data, text.size());
    const cli::FirmwareSetCheck check = cli::CheckUserFirmwareFolder(fixture.folder);
    if (!parsed) {
        FUZZ_EXPECT(check.problems.size() == 1);
        FUZZ_EXPECT(check.problems[0] == fixture.sumsPath + ": " + error);
        FUZZ_EXPECT(!check.missing && check.notes.empty());
        return 0;
    }
    bool allThere = true, someMissing = false;
    for (const ManifestEntry& entry : manifest.entries) {
        const auto file = fixture.files.find(entry.name);
        if (file != fixture.files.end()) {
            allThere = allThere && file->second == entry.digest;
        } else if (entry.name == cli::kSumsFileName) {
            allThere = allThere && Sha256Of({data, text.size()}) == entry.digest;
        } else {
            allThere = false;
            someMissing = true;
        }
    }
    for (const auto& [name, digest] : fixture.files) allThere = allThere && manifest.Find(name) != nullptr;
    FUZZ_EXPECT(check.Ok() == allThere);
    FUZZ_EXPECT(check.missing == someMissing);
    FUZZ_EXPECT(check.notes.size() == 1);
    for (const std::string& problem : check.problems) FUZZ_EXPECT(!problem.empty());
    return 0;
}
