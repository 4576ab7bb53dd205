/*
 * Implements the file and failure helpers of the fuzz targets. Failures here end in Broken, which
 * aborts the process.
 */
#include "tests/fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fennwick::fuzz {

namespace {

std::string folder;

// Errors are swallowed because this runs at exit. An abort skips exit handlers, so after a broken
// promise the folder stays on disk.
void RemoveScratch() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

}  // namespace

const std::string& ScratchFolder() {
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "fennwick-fuzz-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so `pattern` holds the real name afterwards.
        if (!mkdtemp(pattern.data())) Broken("cannot make the scratch folder");
        folder = pattern;
        std::atexit(RemoveScratch);
    }
    return folder;
}

void WriteFile(const std::string& path, const void* bytes, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(bytes), std::streamsize(size));
    // Closing flushes the buffer, so the check after it also catches a write that fails only then.
    file.close();
    if (!file) Broken(("cannot write " + path).c_str());
}

void Broken(const char* what) {
    std::fprintf(stderr, "fuzz target: broken promise: %s\n", what);
    std::abort();
}

}  // namespace fennwick::fuzz
