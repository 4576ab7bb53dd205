#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/terminal/build_info.h"
#include "app/terminal/cli_verbs.h"
#include "app/terminal/console.h"
#include "app/terminal/exit_codes.h"
#include "common/clock.h"

namespace fennwick::cli {

namespace {

// A virtual clock whose sleeps take `fraction` of their real time, while its readings also move
// with real time between sleeps. So the tool's fixed pauses shrink, and everything it measures by
// reading the clock (time limits, the transfer's block-rate check) sees real time.
class TestClock {
public:
    explicit TestClock(double fraction) : clock_(1'000'000, fraction) {
        SetCurrentClock(&clock_);
        std::thread([this] {
            const auto realStart = std::chrono::steady_clock::now();
            const uint64_t virtualStart = clock_.NowMs();
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - realStart);
                const uint64_t target = virtualStart + static_cast<uint64_t>(real.count()) + clock_.SleptMs();
                const uint64_t now = clock_.NowMs();
                if (now < target) clock_.Advance(target - now);
            }
        }).detach();  // runs as long as the process; the clock is never destroyed
    }

private:
    VirtualClock clock_;
};

}  // namespace

void InstallTestClockFromEnvironment(bool perThread) {
    const char* text = std::getenv("FENNWICK_CLI_TIME_SCALE");
    if (!text || !*text) return;
    char* end = nullptr;
    const double fraction = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(fraction > 0.0) || !(fraction < 1.0)) return;
    if (perThread) {
        // Several modems at once: one worker's pauses must not move another worker's time.
        static ThreadPacedClock* paced = new ThreadPacedClock(fraction);  // never destroyed
        SetCurrentClock(paced);
        return;
    }
    static TestClock* clock = new TestClock(fraction);  // never destroyed: threads may still read it
    (void)clock;
}

int CliMain(const std::vector<std::string>& arguments) {
    PrepareConsole();
    CliOptions options;
    std::string error;
    if (!ParseCommandLine(arguments, options, error)) {
        if (!error.empty()) std::fprintf(stderr, "fennwick-cli: %s\n", error.c_str());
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
    InstallTestClockFromEnvironment(options.verb == Verb::kUpdate && UpdatesSeveral(options));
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
