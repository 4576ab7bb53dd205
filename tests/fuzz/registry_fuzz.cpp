// A registry export's bytes: the parser (RegistryFileStore::Parse) and port discovery on the same
// bytes as the FENNWICK_REGISTRY file (the main search and the four fallback searches). Each input
// is written in place with a modification time of its own, long past: the registry reads the new
// text once and serves every key of the pass from it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/port_discovery.h"
#include "host/registry_file.h"
#include "host/registry_file_internal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace fennwick;

struct Fixture {
    std::string path = fuzz::ScratchFolder() + "/registry.reg";
    int64_t inputs = 0;
    Fixture() { setenv("FENNWICK_REGISTRY", path.c_str(), 1); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RegistryFileStore store;
    std::string error;
    const bool parsed = store.Parse(bytes, error);
    if (parsed) {
        FUZZ_EXPECT(error.empty());
    } else {
        // A malformed file names the line and reads as empty.
        FUZZ_EXPECT(error.rfind("line ", 0) == 0);
        FUZZ_EXPECT(store.KeyCount() == 0);
        FUZZ_EXPECT(store.FindKey("") == nullptr);
    }
    store.FindKey("SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum");
    store.FindKey("system\\");

    fuzz::WriteFile(fixture.path, data, size);
    const timespec modified{1'000'000'000 + ++fixture.inputs, 0};
    const timespec times[2] = {modified, modified};
    FUZZ_EXPECT(utimensat(AT_FDCWD, fixture.path.c_str(), times, 0) == 0);
    const uint64_t parsesBefore = RegistryFileParseCount();
    const int port = FindModemPort();
    int field = 0;
    const bool fallback = FindModemPortFallback(field);
    FUZZ_EXPECT(RegistryFileParseCount() - parsesBefore == 1);
    FUZZ_EXPECT(fallback == (field >= 3));
    if (!parsed) {
        FUZZ_EXPECT(port == 0);
        FUZZ_EXPECT(!fallback && field == 1);
    }
    return 0;
}
