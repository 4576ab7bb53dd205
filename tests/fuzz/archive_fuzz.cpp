// A file's bytes as a firmware archive: the check made before anything is sent (CheckArchive), the
// engine's header reader (ReadArchiveHeader, from an in-memory stream) and fennwick-cli's inspect
// verb on the same bytes written to a file. The three must agree on what a good archive is.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "app/cli/cli_options.h"
#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/output/terminal_output.h"
#include "engine/archive.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/firmware_set.h"

namespace {

using namespace fennwick;

struct Fixture {
    fuzz::SilentLog log;
    std::string path = fuzz::ScratchFolder() + "/input.wrapped";
    std::FILE* nowhere = std::fopen("/dev/null", "w");
    Fixture() {
        if (!nowhere) fuzz::Broken("cannot open /dev/null");
        SetLogSink(&log);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const std::string problem = CheckArchive(std::span<const uint8_t>(data, size));

    if (size > 0) {
        std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        FUZZ_EXPECT(stream != nullptr);
        WrappedArchiveHeader header;
        const int length = ReadArchiveHeader(0, stream, "input.wrapped", header);
        FUZZ_EXPECT(length == -1 || (length > 0 && length <= kArchiveHeaderRecordSize));
        if (length > 0) FUZZ_EXPECT(std::ftell(stream) == length);
        // What the check lets through, the engine takes.
        if (problem.empty()) FUZZ_EXPECT(length > 0);
        std::fclose(stream);
    } else {
        FUZZ_EXPECT(!problem.empty());
    }

    fuzz::WriteFile(fixture.path, data, size);
    cli::CliOptions options;
    options.verb = cli::Verb::kInspect;
    options.files = {fixture.path};
    cli::TerminalOutput output(cli::OutputMode{}, fixture.nowhere, fixture.nowhere);
    const int code = cli::RunInspect(options, output);
    FUZZ_EXPECT(code == (problem.empty() ? cli::kExitPassed : cli::kExitBadFirmware));
    return 0;
}
