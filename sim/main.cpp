// fennwick-modemsim: a simulated modem on a pseudo-terminal (see README.md beside this file).
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/private_folder.h"
#include "sim/arrivals.h"
#include "sim/modem_sim.h"
#include "sim/sim_options.h"

namespace {

// OnStopSignal writes to [1] and the running loop polls [0]. Both stay -1 until pipe2 succeeds,
// which is why the handlers are installed after it.
int stopPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions, and write is one. The pipe is
// non-blocking, so when it is full only this byte is lost, and those already in it still wake the
// loop.
void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(stopPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // A script of arrivals runs modems of its own (each one this program again, without it).
    const bool arrivals = fennwick::sim::WantsArrivals(argc, argv);
    fennwick::sim::SimOptions options;
    std::string error;
    // With a script of arrivals the options keep their defaults, and RunArrivals gets the raw
    // arguments instead.
    if (!arrivals && !fennwick::sim::ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
        return 2;
    }
    if (!arrivals && options.help) {
        std::fputs(fennwick::sim::UsageText(), stdout);
        std::fputs(fennwick::sim::ArrivalsUsageText(), stdout);
        return 0;
    }
    if (!arrivals && options.showVersion) {
        std::printf("fennwick-modemsim %s\n", FENNWICK_VERSION);
        return 0;
    }
    if (!arrivals && !options.privateFolder.empty() && !fennwick::EnsurePrivateFolder(options.privateFolder, error)) {
        std::fprintf(stderr, "fennwick-modemsim: %s\n", error.c_str());
        return 2;
    }
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("fennwick-modemsim: pipe");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A write whose reader has gone now fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    if (arrivals) return fennwick::sim::RunArrivals(argc, argv, stopPipe[0]);

    fennwick::sim::ModemSim sim(std::move(options));
    return sim.Run(stopPipe[0]);
}
