#include <cstdio>

#include "app/terminal/build_info.h"
#include "app/terminal/cli_verbs.h"
#include "app/terminal/console.h"
#include "app/terminal/exit_codes.h"

namespace fennwick::cli {

int CliMain(const std::vector<std::string>& arguments) {
    PrepareConsole();
    CliOptions options;
    std::string error;
    if (!ParseCommandLine(arguments, options, error)) {
        std::fprintf(stderr, "fennwick-cli: %s\n", error.c_str());
        std::fputs(ShortUsage().c_str(), stderr);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(HelpText(options.verb).c_str(), stdout);
        return kExitPassed;
    }
    if (options.man) {
        std::fputs(ManPage(kBuildInfo.programVersion).c_str(), stdout);
        return kExitPassed;
    }
    if (options.verb == Verb::kVersion) {
        std::printf("fennwick-cli %s\nfirmware set: %s\nbuild: %s\n", kBuildInfo.programVersion,
                    kBuildInfo.firmwareSet, kBuildInfo.build);
        return kExitPassed;
    }
    OutputMode mode;
    mode.json = options.json;
    mode.terminal = StdoutIsTerminal();
    mode.verbose = options.verbose;
    mode.quiet = options.quiet;
    mode.language = LanguageFromEnvironment();
    TerminalOutput output(mode);
    switch (options.verb) {
    case Verb::kUpdate: return RunUpdate(options, output);
    case Verb::kProbe: return RunProbe(options, output);
    case Verb::kInspect: return RunInspect(options, output);
    case Verb::kPorts: return RunPorts(options, output);
    case Verb::kRecover: return RunRecover(options, output);
    default: break;
    }
    std::fputs(ShortUsage().c_str(), stderr);
    return kExitUsage;
}

}  // namespace fennwick::cli
