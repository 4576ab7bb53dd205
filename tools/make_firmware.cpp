// make-firmware: writes the seven files of a firmware set in the wrapped archive format, or checks
// existing archives.
//
//   make-firmware [--small] OUTPUT_FOLDER   write the set (--small: tiny payloads, same layout)
//   make-firmware --check FILE...           check archives; exit status 1 when one is bad
//   make-firmware --manifest OUTPUT FILE... write the SHA-256 manifest of the files (the format of
//                                           sha256sum: "<64 hex>  <file name>" per line)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "tools/firmware_set.h"

namespace {

constexpr const char* kUsage =
    "usage: make-firmware [--small] OUTPUT_FOLDER\n"
    "       make-firmware --check FILE...\n"
    "       make-firmware --manifest OUTPUT FILE...\n";

// A usage error: the usage on standard error, exit code 2.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// --help: the usage and what each form does, on standard output, exit code 0.
int Help() {
    std::fputs(kUsage, stdout);
    std::fputs("\n"
               "Writes the generated firmware set (the seven files; --small: the small test set) into\n"
               "OUTPUT_FOLDER; --check checks each FILE as a wrapped archive; --manifest writes the\n"
               "SHA-256 of each FILE, in sha256sum's format, to OUTPUT.\n",
               stdout);
    return 0;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>& out, std::string& error) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    out.clear();
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.insert(out.end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "read error";
    return !failed;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Written beside the target and renamed, so that a build stopped half-way leaves no short file.
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "make-firmware: cannot create %s: %s\n", temporary.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = (std::fclose(file) == 0) && ok;
    std::remove(path.c_str());  // rename does not replace an existing file on Windows
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "make-firmware: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

int Check(int count, char** paths) {
    int bad = 0;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes;
        std::string problem;
        if (!ReadWholeFile(paths[i], bytes, problem)) {
            problem = "cannot read: " + problem;
        } else {
            problem = fennwick::CheckArchive(bytes);
        }
        if (problem.empty()) {
            std::printf("ok   %s (%zu bytes)\n", paths[i], bytes.size());
        } else {
            std::printf("BAD  %s: %s\n", paths[i], problem.c_str());
            ++bad;
        }
    }
    return bad ? 1 : 0;
}

// One line per file, by its name without the folder, as sha256sum prints it.
int Manifest(const char* output, int count, char** paths) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes;
        std::string problem;
        if (!ReadWholeFile(paths[i], bytes, problem)) {
            std::fprintf(stderr, "make-firmware: cannot read %s: %s\n", paths[i], problem.c_str());
            return 1;
        }
        text += fennwick::Sha256Hex(fennwick::Sha256Of(bytes)) + "  " +
                std::filesystem::path(paths[i]).filename().string() + "\n";
    }
    return WriteWholeFile(output, std::vector<uint8_t>(text.begin(), text.end())) ? 0 : 1;
}

int Write(const std::string& folder, bool small) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "make-firmware: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    for (const fennwick::FirmwareSetEntry& entry : fennwick::FirmwareSetTable) {
        std::vector<uint8_t> bytes = fennwick::BuildArchive(entry, small);
        std::string problem = fennwick::CheckArchive(bytes);
        if (!problem.empty()) {
            std::fprintf(stderr, "make-firmware: built a bad %s: %s\n", entry.fileName, problem.c_str());
            return 1;
        }
        if (!WriteWholeFile(folder + "/" + entry.fileName, bytes)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Help();
    if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
        if (argc < 3) return Usage();
        return Check(argc - 2, argv + 2);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--manifest") == 0) {
        if (argc < 4) return Usage();
        return Manifest(argv[2], argc - 3, argv + 3);
    }
    bool small = false;
    int next = 1;
    if (next < argc && std::strcmp(argv[next], "--small") == 0) {
        small = true;
        ++next;
    }
    if (next + 1 != argc || argv[next][0] == '-') return Usage();
    try {
        return Write(argv[next], small);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-firmware: %s\n", error.what());
        return 1;
    }
}
