// The command line of fennwick-cli: verbs, their options, and the help texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fennwick::cli {

enum class Verb { kNone, kUpdate, kProbe, kInspect, kPorts, kHelp };

// The --port argument: "COMn" (any case) or "n" give a number; an absolute path names a device.
struct PortChoice {
    int number = 0;          // n of COMn; 0 when a device path was given
    std::string devicePath;  // POSIX only: the device as it stands
};

struct CliOptions {
    Verb verb = Verb::kNone;
    bool help = false;        // --help for the verb (or no verb at all)
    bool yes = false;
    bool json = false;
    bool verbose = false;
    std::optional<PortChoice> port;
    std::string firmwareDir;  // empty: the carried set
    double timeoutS = 60.0;   // update: finding a ready modem; probe: finding its port
    std::vector<std::string> files;  // inspect
    bool sha256 = false;             // inspect --sha256: print each file's SHA-256
};

// Parses argv[1..]; false with a one-line reason in *error for a usage error.
bool ParseCommandLine(const std::vector<std::string>& arguments, CliOptions& options, std::string* error);
// "COM7", "com7", "7" or "/dev/ttyACM0"; false for anything else.
bool ParsePortArgument(const std::string& text, PortChoice& port);

// The help text of a verb (kNone: the overview with the exit codes).
std::string HelpText(Verb verb);

}  // namespace fennwick::cli
