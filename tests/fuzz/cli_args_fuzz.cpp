// fennwick-cli's arguments: the fuzz input split at NUL bytes into argv[1..]. A usage error gives a
// one-line reason; accepted options hold values within their documented ranges.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "tests/fuzz/fuzz_support.h"

// Cuts the input into at most 64 arguments and parses them twice: together as one command line,
// then each alone as a port. Accepted results must keep their ranges and refused ones must explain
// themselves. A broken expectation aborts the process, which is how the fuzzer notices it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fennwick::cli;
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 0; i < size && arguments.size() < 64; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    // Adds what follows the last NUL, even when it is empty: "a" and a NUL give the two arguments
    // "a" and "". Empty input gives no arguments at all.
    if (size > 0 && arguments.size() < 64) arguments.push_back(current);

    CliOptions options;
    std::string error;
    if (ParseCommandLine(arguments, options, error)) {
        FUZZ_EXPECT(std::isfinite(options.timeoutS) && options.timeoutS > 0 && options.timeoutS <= 86400);
        if (options.verb == Verb::kInspect && !options.help) FUZZ_EXPECT(!options.files.empty());
        if (options.port) {
            const PortChoice& port = *options.port;
            // A port is either a number or a path: the unused half stays 0 or empty.
            FUZZ_EXPECT(port.devicePath.empty() ? port.number >= 1 && port.number <= 255
                                                : port.number == 0 && port.devicePath[0] == '/');
        }
        FUZZ_EXPECT(!HelpText(options.verb).empty());
    } else {
        FUZZ_EXPECT(!error.empty());
        FUZZ_EXPECT(error.find('\n') == std::string::npos);
    }
    for (const std::string& argument : arguments) {
        PortChoice port;
        if (ParsePortArgument(argument, port))
            FUZZ_EXPECT(port.devicePath.empty() ? port.number >= 1 && port.number <= 255 : port.number == 0);
    }
    return 0;
}
