// fennwick-cli's checks of a firmware set before anything is sent: a folder of the user's with or
// without SHA256SUMS, the carried set in memory, and the carried set once written to a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/cli/firmware_check.h"
#include "common/sha256.h"
#include "host/payload.h"
#include "tests/support/scratch_folder.h"

namespace fennwick::cli {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        // The carried small set, byte for byte.
        for (const PayloadFile& row : PayloadFileTable) {
            const auto bytes = PayloadResource(row.resourceId);
            std::ofstream(Path() / row.fileName, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    const fs::path& Path() const { return scratch_.Folder(); }

    std::vector<char> Read(const std::string& name) const {
        std::ifstream file(Path() / name, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(file), {});
    }
    void Write(const std::string& name, const std::vector<char>& bytes) const {
        std::ofstream(Path() / name, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    // Flips a bit of the file's byte at the fraction `at` of its length.
    void Flip(const std::string& name, double at) const {
        std::vector<char> bytes = Read(name);
        const size_t offset = std::min(bytes.size() - 1, size_t(at * double(bytes.size())));
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x04);
        Write(name, bytes);
    }
    // SHA256SUMS of the files as they are now, in sha256sum's format.
    std::string Sums(const char* marker = "  ") const {
        std::string text;
        for (const PayloadFile& row : PayloadFileTable) {
            const std::vector<char> bytes = Read(row.fileName);
            text += Sha256Hex(Sha256Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) + marker +
                    row.fileName + "\n";
        }
        return text;
    }
    void WriteSums(const std::string& text) const { Write(kSumsFileName, std::vector<char>(text.begin(), text.end())); }

private:
    testing::ScratchFolder scratch_{"fennwick-check"};
};

bool Mentions(const FirmwareSetCheck& check, const std::string& text) {
    return std::any_of(check.problems.begin(), check.problems.end(),
                       [&](const std::string& problem) { return problem.find(text) != std::string::npos; });
}

std::string AllProblems(const FirmwareSetCheck& check) {
    std::string all;
    for (const std::string& problem : check.problems) all += problem + "\n";
    return all;
}

struct Case {
    const char* name;
    std::function<void(const Folder&)> prepare;
    const char* expected;  // part of a problem; "" for a good set
    bool missing;
    bool notedSums;        // a line says SHA256SUMS was used
};

// --firmware DIR: the archives, and SHA256SUMS when DIR has one.
TEST(CliFirmwareCheck, UserFolderWithAndWithoutSha256Sums) {
    const Case cases[] = {
        {"NoSums", [](const Folder&) {}, "", false, false},
        {"SumsMatch", [](const Folder& f) { f.WriteSums(f.Sums()); }, "", false, true},
        {"SumsBinaryModeCrLf", [](const Folder& f) {
             std::string text = f.Sums(" *");
             std::string crlf;
             for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             f.WriteSums(crlf);
         }, "", false, true},
        // An uncompressed archive has no checksum of its own: only the sums see a changed payload byte.
        {"UncompressedPayloadChanged", [](const Folder& f) {
             f.WriteSums(f.Sums());
             f.Flip("factory_tests.wrapped", 0.6);
         }, "factory_tests.wrapped: SHA-256", false, true},
        {"ListedFileMissing", [](const Folder& f) { f.WriteSums(f.Sums() + std::string(64, '0') + "  extra.bin\n"); },
         "extra.bin: missing or unreadable", true, true},
        {"OneOfTheSevenNotListed", [](const Folder& f) {
             std::string text = f.Sums();
             text.erase(text.rfind('\n', text.size() - 2) + 1);  // productConfig.bin comes last
             f.WriteSums(text);
         }, "productConfig.bin: not listed in", false, true},
        {"SumsMalformed", [](const Folder& f) { f.WriteSums("d41d8cd98f00b204e9800998ecf8427e  modem.wrapped\n"); },
         "SHA256SUMS: line 1", false, false},
    };
    for (const Case& c : cases) {
        Folder folder;
        c.prepare(folder);
        const FirmwareSetCheck check = CheckUserFirmwareFolder(folder.Path().string());
        if (*c.expected == 0) {
            EXPECT_TRUE(check.Ok()) << c.name << ": " << AllProblems(check);
        } else {
            EXPECT_TRUE(Mentions(check, c.expected)) << c.name << ": " << AllProblems(check);
        }
        EXPECT_EQ(check.missing, c.missing) << c.name;
        EXPECT_EQ(!check.notes.empty(), c.notedSums) << c.name;
        if (c.notedSums) {
            EXPECT_NE(check.notes[0].find(kSumsFileName), std::string::npos) << c.name;
        }
    }
}

// Every read of the check asks the caller's stop between two pieces: a signal ends the check of a
// folder wherever it is (the archives, SHA256SUMS, the files it lists), and no read follows.
TEST(CliFirmwareCheck, AStopEndsTheCheckWhereverItIs) {
    Folder folder;
    folder.WriteSums(folder.Sums());
    int asked = 0;
    const FirmwareSetCheck whole = CheckUserFirmwareFolder(folder.Path().string(), [&] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(whole.Ok()) << AllProblems(whole);
    EXPECT_FALSE(whole.stopped);
    const int total = asked;
    ASSERT_GT(total, 14) << "each of the seven files is read twice (archives, then SHA256SUMS)";
    for (const int stopAt : {1, total / 2, total}) {
        int calls = 0;
        const FirmwareSetCheck check = CheckUserFirmwareFolder(folder.Path().string(), [&] { return ++calls >= stopAt; });
        EXPECT_TRUE(check.stopped) << "stop at " << stopAt;
        EXPECT_FALSE(check.Ok()) << "stop at " << stopAt;
        EXPECT_FALSE(check.missing) << "stop at " << stopAt;
        EXPECT_EQ(calls, stopAt) << "a read went on after the stop";
    }
}

// The carried set as written to the payload folder, against the manifest built into the program:
// a change that the archive checks cannot see is refused too.
TEST(CliFirmwareCheck, WrittenCarriedSetAgainstTheBuiltInManifest) {
    EXPECT_TRUE(CheckCarriedFirmware().Ok()) << AllProblems(CheckCarriedFirmware());
    const Case cases[] = {
        {"AsWritten", [](const Folder&) {}, "", false, false},
        {"UncompressedPayloadChanged", [](const Folder& f) { f.Flip("secondary_boot.wrapped", 0.5); },
         "secondary_boot.wrapped: SHA-256", false, false},
        {"ProductConfigChanged", [](const Folder& f) { f.Flip("productConfig.bin", 0.99); }, "productConfig.bin: SHA-256",
         false, false},
        {"CompressedPayloadChanged", [](const Folder& f) { f.Flip("nocd.iso.wrapped", 0.5); }, "nocd.iso.wrapped: zlib",
         false, false},
        {"Missing", [](const Folder& f) { fs::remove(f.Path() / "loader.wrapped"); }, "loader.wrapped: missing", true, false},
    };
    for (const Case& c : cases) {
        Folder folder;
        c.prepare(folder);
        const FirmwareSetCheck check = CheckExtractedFirmware(folder.Path().string());
        if (*c.expected == 0) {
            EXPECT_TRUE(check.Ok()) << c.name << ": " << AllProblems(check);
        } else {
            EXPECT_TRUE(Mentions(check, c.expected)) << c.name << ": " << AllProblems(check);
        }
        EXPECT_EQ(check.missing, c.missing) << c.name;
    }
}

}  // namespace
}  // namespace fennwick::cli
