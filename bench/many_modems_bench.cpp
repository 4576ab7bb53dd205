// fennwick-cli update --all against N simulated modems (N = 1, 2, 4, 8 by default) with the full
// carried firmware set: prints, for each N, the wall time and its ratio to N = 1, the CPU time
// (user + system) of fennwick-cli and of the simulators, and fennwick-cli's peak resident memory.
// A program, not a test: nothing is asserted.
//
//   fennwick-many-bench [--cli PROGRAM] [--keep] [N...]
// --cli PROGRAM runs another build of fennwick-cli, such as the tests' build with short pauses
// (build/native/tests/e2e/fennwick-cli-small; default: the shipped program in real time, as a user
// runs it; the modem's own pauses are what several modems at once should overlap).
// --keep leaves each run's folder (transcripts, the CLI's output) in the temporary folder; a failed
// run's folder is always left.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& outFile) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (outFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct Figures {
    int exitCode = -1;
    double wallS = 0, cliCpuS = 0, simCpuS = 0;
    long cliPeakKb = 0;
};

Figures RunOnce(int count, const std::string& program, bool keep) {
    Figures figures;
    // One folder per N: a failed run's folder (transcripts, the CLI's output) is kept for reading.
    const fs::path folder = fs::temp_directory_path() /
                            ("fennwick-many-bench-" + std::to_string(getpid()) + "-" + std::to_string(count));
    fs::remove_all(folder);
    fs::create_directories(folder / "ports");
    fs::create_directories(folder / "payload");
    const std::string registry = (folder / "registry.reg").string();
    std::vector<pid_t> sims;
    for (int k = 0; k < count; ++k) {
        const std::string ready = (folder / ("ready" + std::to_string(k))).string();
        sims.push_back(Spawn({FENNWICK_MODEMSIM_PATH, "--com", std::to_string(5 + k), "--ports-dir",
                              (folder / "ports").string(), "--registry", registry, "--instance",
                              "USB\\VID_4B5E&PID_7A31&MI_00\\6&b" + std::to_string(k) + "&0&0000", "--location",
                              "Port_#000" + std::to_string(k + 1) + ".Hub_#0001", "--imei",
                              "3569380356438" + std::to_string(10 + k), "--ready-file", ready, "--transcript",
                              (folder / ("t" + std::to_string(k) + ".jsonl")).string(), "--max-lifetime", "1200"},
                             (folder / ("sim" + std::to_string(k) + ".out")).string()));
        for (int waited = 0; waited < 5000 && !fs::exists(ready); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setenv("FENNWICK_PORTS_DIR", (folder / "ports").c_str(), 1);
    setenv("FENNWICK_REGISTRY", registry.c_str(), 1);
    setenv("FENNWICK_PAYLOAD_ROOT", (folder / "payload").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);  // the run's log file stays in the folder

    const auto start = std::chrono::steady_clock::now();
    const pid_t cli = Spawn({program, "update", "--all", "--yes", "--json"}, (folder / "cli.out").string());
    int status = 0;
    rusage usage{};
    wait4(cli, &status, 0, &usage);
    figures.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    figures.cliCpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    figures.cliPeakKb = usage.ru_maxrss;
    for (pid_t sim : sims) {
        kill(sim, SIGTERM);
        rusage simUsage{};
        wait4(sim, &status, 0, &simUsage);
        figures.simCpuS += Seconds(simUsage.ru_utime) + Seconds(simUsage.ru_stime);
    }
    if (figures.exitCode != 0) std::fprintf(stderr, "N=%d: fennwick-cli ended with %d; see %s\n", count, figures.exitCode,
                                            (folder / "cli.out").c_str());
    else if (keep) std::fprintf(stderr, "N=%d: kept %s\n", count, folder.c_str());
    else fs::remove_all(folder);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = FENNWICK_CLI_PATH;
    bool keep = false;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--cli" && i + 1 < argc) {
            program = argv[++i];
        } else if (argument == "--keep") {
            keep = true;
        } else {
            counts.push_back(std::atoi(argument.c_str()));
        }
    }
    if (counts.empty()) counts = {1, 2, 4, 8};
    std::printf("%s update --all\n", program.c_str());
    std::printf("%3s %6s %9s %8s %12s %12s %14s\n", "N", "exit", "wall s", "N/1", "cli CPU s", "sims CPU s", "cli peak MB");
    double one = 0;
    for (int count : counts) {
        const Figures f = RunOnce(count, program, keep);
        if (count == counts.front()) one = f.wallS;
        std::printf("%3d %6d %9.1f %8.2f %12.2f %12.2f %14.1f\n", count, f.exitCode, f.wallS, one > 0 ? f.wallS / one : 0.0,
                    f.cliCpuS, f.simCpuS, f.cliPeakKb / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
