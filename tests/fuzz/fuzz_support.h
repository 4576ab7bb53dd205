// What the fuzz targets share: a private scratch folder, a silent engine trace, and a way to
// report a broken promise so that both libFuzzer and the replay programs stop on it.
#pragma once

#include <cstddef>
#include <string>

#include "engine/log.h"

namespace fennwick::fuzz {

// A folder of this process below the system's temporary folder, made at the first call and
// removed when the process ends normally.
const std::string& ScratchFolder();
// Writes bytes to a file (replacing it); aborts when that fails, since the fixture is broken then.
void WriteFile(const std::string& path, const void* bytes, size_t size);

// Discards the engine's trace, so that a run of millions of inputs does not flood the terminal.
class SilentLog final : public LogSink {
public:
    void Write(LogStream, const char*, size_t) override {}
};

// Prints what was broken and aborts (a finding).
[[noreturn]] void Broken(const char* what);

}  // namespace fennwick::fuzz

#define FUZZ_EXPECT(condition) \
    ((condition) ? (void)0 : ::fennwick::fuzz::Broken(#condition " (" __FILE__ ")"))
