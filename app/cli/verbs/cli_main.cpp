#include <cstdio>

#include "app/cli/build_info.h"
#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/firmware_check.h"
#include "app/cli/output/json_line.h"
#include "app/cli/verbs/modem_choice.h"
#include "app/cli/verbs/verb_run.h"

namespace fennwick::cli {

int CliMain(const std::vector<std::string>& arguments) {
    PrepareConsole();
    const Language language = LanguageFromEnvironment();
    CliOptions options;
    std::string error;
    if (!ParseCommandLine(arguments, options, error, language)) {
        // The reason, then the usage of the verb it was about (the overview's when there is none).
        std::fprintf(stderr, "fennwick-cli: %s\n", error.c_str());
        std::fputs(VerbUsage(options.verb, language).c_str(), stderr);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(HelpText(options.verb, language).c_str(), stdout);
        return kExitPassed;
    }
    if (options.man) {
        std::fputs(ManPage(kBuildInfo.programVersion).c_str(), stdout);
        return kExitPassed;
    }
    if (options.verb == Verb::kVersion) {
        if (options.json) {
            JsonLine line;
            line.Text("type", "version").Text("program", "fennwick-cli").Text("version", kBuildInfo.programVersion);
            line.Text("firmware_set", kBuildInfo.firmwareSet).Text("build", kBuildInfo.build);
            std::printf("%s\n", line.Str().c_str());
        } else {
            std::printf("fennwick-cli %s\nfirmware set: %s\nbuild: %s\n", kBuildInfo.programVersion,
                        kBuildInfo.firmwareSet, kBuildInfo.build);
        }
        return kExitPassed;
    }
    if (options.verb == Verb::kUpdate && !options.firmwareDir.empty()) {
        // A file, a device or nothing at all where the set's folder should be: one line, before
        // anything else happens.
        if (const std::string problem = FirmwareFolderProblem(options.firmwareDir, language); !problem.empty()) {
            std::fprintf(stderr, "fennwick-cli: %s\n", problem.c_str());
            return kExitUsage;
        }
    }
    OutputMode mode;
    mode.json = options.json;
    mode.terminal = StdoutIsTerminal();
    mode.verbose = options.verbose;
    mode.quiet = options.quiet;
    mode.language = language;
    TerminalOutput output(mode);
    // --imei / --usb-path: the modem they name is the verb's port, as if --port had named it.
    if (options.verb == Verb::kUpdate || options.verb == Verb::kProbe || options.verb == Verb::kRecover) {
        const auto warn = [&output](const std::string& warning) { output.Error("fennwick-cli: " + warning); };
        if (const std::optional<VerbResult> refusal = ApplyModemSelection(options, language, warn))
            return ReportResult(output, *refusal);
    }
    switch (options.verb) {
    case Verb::kUpdate: return RunUpdate(options, output);
    case Verb::kProbe: return RunProbe(options, output);
    case Verb::kInspect: return RunInspect(options, output);
    case Verb::kPorts: return RunPorts(options, output);
    case Verb::kRecover: return RunRecover(options, output);
    case Verb::kHistory: return RunHistory(options, output);
    case Verb::kStation: return RunStation(options, output);
    default: break;
    }
    std::fputs(ShortUsage(language).c_str(), stderr);
    return kExitUsage;
}

}  // namespace fennwick::cli
