/*
 * Implements the fuzz targets' shared helpers, where a failure of the fixture itself ends in the
 * same abort as a finding.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "tests/support/scratch_folder.h"

namespace fennwick::fuzz {

const std::string& ScratchFolder() {
    // Made at the first call; its destructor removes it when the process ends normally.
    static const std::unique_ptr<testing::ScratchFolder> scratch = [] {
        try {
            return std::make_unique<testing::ScratchFolder>("fennwick-fuzz");
        } catch (const std::exception& error) {
            // Broken never returns, so the lambda needs no value on this path.
            Broken(error.what());
        }
    }();
    static const std::string path = scratch->Path();
    return path;
}

void WriteFile(const std::string& path, const void* bytes, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(bytes), std::streamsize(size));
    file.close();
    // Tested after close, which flushes, so one check covers a failed open, write or flush.
    if (!file) Broken(("cannot write " + path).c_str());
}

void Broken(const char* what) {
    std::fprintf(stderr, "fuzz target: broken promise: %s\n", what);
    // Abort skips static destructors, so the scratch folder stays behind.
    std::abort();
}

}  // namespace fennwick::fuzz
