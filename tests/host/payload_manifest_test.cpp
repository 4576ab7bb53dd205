// SHA-256 manifests: the format, the check of a folder, and the manifest the build embeds beside
// the carried small set (extracted files checked against it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/payload.h"
#include "host/payload_manifest.h"
#include "tests/host/payload_sandbox.h"

namespace fennwick {
namespace {

namespace fs = std::filesystem;

// Both digests are in lower case because the tests compare the first one as a string with what
// Sha256Hex prints.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // "abc"
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";  // ""

TEST(ManifestFormat, ReadsWhatSha256sumWritesAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> names;  // empty: refused
        const char* error;
    };
    const Case cases[] = {
        {"TextMode", kAbc + "  a.bin\n" + kEmpty + "  b.bin\n", {"a.bin", "b.bin"}, ""},
        {"BinaryModeCrLfNoLastNewline", kAbc + " *a.bin\r\n" + kEmpty + " *b b.bin", {"a.bin", "b b.bin"}, ""},
        {"UpperCaseCommentsBlankLines", "# sums\n\n" + std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD") + "  a.bin\n",
         {"a.bin"}, ""},
        {"ShortHex", kAbc.substr(1) + "  a.bin\n", {}, "line 1"},
        {"OneSpace", kAbc + " a.bin\n", {}, "line 1"},
        {"NoName", kAbc + "  \n", {}, "line 1"},
        {"NotHex", "z" + kAbc.substr(1) + "  a.bin\n", {}, "line 1"},
        {"PathInName", kAbc + "  a.bin\n" + kAbc + "  sub/b.bin\n", {}, "line 2"},
        {"WindowsPathInName", kAbc + "  ..\\b.bin\n", {}, "not a plain file name"},
        // No file has a NUL in its name: opened, the name would end there and name another file.
        {"NulInName", kAbc + "  a.bin" + std::string("\0.txt", 5) + "\n", {}, "not a plain file name"},
        {"Twice", kAbc + "  a.bin\n" + kEmpty + "  a.bin\n", {}, "listed twice"},
        {"Empty", "\n# nothing\n", {}, "no file"},
    };
    for (const Case& c : cases) {
        Manifest manifest;
        std::string error;
        const bool ok = ParseManifest(c.text, manifest, error);
        EXPECT_EQ(ok, !c.names.empty()) << c.name << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
            continue;
        }
        std::vector<std::string> names;
        for (const ManifestEntry& entry : manifest.entries) names.push_back(entry.name);
        EXPECT_EQ(names, c.names) << c.name;
        EXPECT_EQ(Sha256Hex(manifest.entries[0].digest), kAbc) << c.name;
    }
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// check reads it. Binary mode keeps "abc\n" at four bytes on every platform.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(ManifestFolderCheck, EachFileMatchesIsThereAndIsListed) {
    const fs::path folder = fs::temp_directory_path() / ("fennwick-manifest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                         "-" + std::to_string(reinterpret_cast<uintptr_t>(&folder) & 0xFFFF));
    struct Case {
        const char* name;
        std::string a;         // contents of a.bin ("-" for none)
        std::string manifest;  // lists a.bin and b.bin ("abc" and "")
        // Names that the manifest must list. Listed files are checked even when they are not named
        // here: ListedFileMissing requires only b.bin and still reports a.bin.
        std::vector<std::string> required;
        std::vector<std::string> failing;  // names with a problem
        // True only for a listed file that is not on the disk. A required name that the manifest
        // lacks, such as c.bin, is a problem with this flag false.
        bool missing;
    };
    const std::string both = kAbc + "  a.bin\n" + kEmpty + "  b.bin\n";
    const Case cases[] = {
        {"Good", "abc", both, {"a.bin", "b.bin"}, {}, false},
        {"OneByteChanged", "abd", both, {"a.bin"}, {"a.bin"}, false},
        {"ByteAdded", "abc\n", both, {}, {"a.bin"}, false},
        {"ListedFileMissing", "-", both, {"b.bin"}, {"a.bin"}, true},
        {"RequiredNotListed", "abc", both, {"a.bin", "c.bin"}, {"c.bin"}, false},
    };
    for (const Case& c : cases) {
        // Starting from an empty folder keeps the a.bin of the case before from standing in for
        // the one that ListedFileMissing leaves out.
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.a != "-") WriteText(folder / "a.bin", c.a);
        WriteText(folder / "b.bin", "");
        Manifest manifest;
        std::string error;
        ASSERT_TRUE(ParseManifest(c.manifest, manifest, error)) << error;
        const auto problems = CheckFolderAgainstManifest(folder.string(), manifest, c.required);
        std::vector<std::string> failing;
        bool missing = false;
        for (const ManifestProblem& problem : problems) {
            failing.push_back(problem.name);
            missing = missing || problem.missing;
            EXPECT_NE(problem.text.find(problem.name), std::string::npos) << c.name << ": " << problem.text;
        }
        // Comparing whole lists also catches a file reported twice or a complaint about the intact
        // b.bin.
        EXPECT_EQ(failing, c.failing) << c.name;
        EXPECT_EQ(missing, c.missing) << c.name;
    }
    fs::remove_all(folder);
}

// The build wrote the manifest of the carried set and embedded it: it lists the seven files with
// the digests of the carried bytes.
TEST(CarriedManifest, ListsTheSevenCarriedFiles) {
    Manifest manifest;
    std::string error;
    ASSERT_TRUE(ParseManifest(PayloadManifestText(), manifest, error)) << error << "\n" << PayloadManifestText();
    // The loop below goes only from the table to the manifest, so an extra manifest entry would
    // show up only in this count.
    ASSERT_EQ(manifest.entries.size(), size_t(kPayloadFileCount));
    for (const PayloadFile& row : PayloadFileTable) {
        const ManifestEntry* entry = manifest.Find(row.fileName);
        ASSERT_NE(entry, nullptr) << row.fileName;
        EXPECT_EQ(entry->digest, Sha256Of(PayloadResource(row.resourceId))) << row.fileName;
    }
    EXPECT_TRUE(CheckCarriedPayload().empty());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// After extraction every file is checked against the embedded manifest; a file changed on the
// disk (one bit deep inside, cut short) or gone is named.
TEST(CarriedManifest, ExtractedFilesAreCheckedAgainstIt) {
    struct Case {
        const char* name;
        const char* file;
        int change;  // 0 none, 1 flip a bit in the middle, 2 cut the last byte, 3 remove
        bool missing;
    };
    const Case cases[] = {
        {"Untouched", nullptr, 0, false},
        {"BitFlippedInTheMiddle", "nocd.iso.wrapped", 1, false},
        {"CutShort", "productConfig.bin", 2, false},
        {"Removed", "modem.wrapped", 3, true},
    };
    for (const Case& c : cases) {
        test::PayloadSandbox sandbox;
        ASSERT_TRUE(PreparePayloadFolder());
        ExtractPayload();
        if (c.file) {
            const std::string path = PayloadFolder() + test::PayloadSandbox::Separator() + c.file;
            // The extracted bytes are read before the file is removed, because the changed copy is
            // made from them.
            std::vector<uint8_t> bytes = ReadFile(path);
            if (c.change == 1) bytes[bytes.size() / 2] ^= 0x10;
            if (c.change == 2) bytes.pop_back();
            fs::remove(path);
            // For a removed file nothing is written back. Otherwise a new file takes the old name,
            // and it is closed at the end of this statement, before the check opens it.
            if (c.change != 3) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        const std::vector<ManifestProblem> problems = CheckExtractedPayload();
        if (!c.file) {
            // The message is built only when the expectation fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front().text;
        } else {
            // Exactly one problem means that the untouched files still match; it also has to hold
            // before problems[0] is read.
            ASSERT_EQ(problems.size(), 1u) << c.name;
            EXPECT_EQ(problems[0].name, c.file) << c.name;
            EXPECT_EQ(problems[0].missing, c.missing) << c.name;
        }
        // This runs while the sandbox of the case still exists, as that is destroyed at the end of
        // the iteration.
        RemovePayloadFolder();
    }
}

}  // namespace
}  // namespace fennwick
