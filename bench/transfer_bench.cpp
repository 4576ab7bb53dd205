// Transfer benchmark (Linux): how close DownloadFile comes to what the pseudo-terminal and the
// simulated modem can carry, and how much memory the sending process needs.
//
// The program generates the firmware set's largest archive (nocd.iso.wrapped, 25,811,040 bytes)
// and modem.wrapped (5,635,180 bytes) in a temporary folder, starts fennwick-modemsim in download
// mode, and then, in rounds:
//   - the ceiling: a plain writer (a child process, this program with --ceiling) sends the big
//     archive's payload as ready-made 16,388-byte frames (AT%LOAD and the header block first)
//     and waits for the 2-byte answer after each, timing only the data frames;
//   - the transfer: a child process (this program with --send) sends the same archive with
//     DownloadFile through the engine's link, with the trace going to /dev/null and a receiver
//     that takes the progress posts.
// The two alternate in rounds; the best of each counts. It prints both rates, their ratio (goal:
// at least 0.8), the CPU time each side spent per frame, and the peak resident memory of the
// DownloadFile process for both archive sizes (which should be the same: nothing grows with the
// archive). On a busy machine the rates scatter widely; run several rounds.
//
//   fennwick-transfer-bench [--sim PATH] [--rounds N] [--keep]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/block_transfer.h"
#include "engine/channel_context.h"
#include "engine/notifications.h"
#include "engine/serial_link.h"
#include "tools/firmware_set.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kComNumber = 9;
constexpr int kWaitMs = 10000;  // bound on every wait for the peer
constexpr size_t kBlock = 16384;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time (user and system) of the calling thread, in seconds.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- the sending child -------------------------------------------------------------------------

class CountingReceiver : public fennwick::NotificationReceiver {
public:
    void Post(unsigned, uintptr_t, intptr_t) override { ++posts; }
    long posts = 0;
    double cpuSeconds = 0;  // CPU time of the sending thread
};

// VmHWM of this process: the peak resident set since its exec.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

int SendChild(const char* archive, const char* port, const char* resultFile) {
    using namespace fennwick;
    if (!com_Open(0, port)) return 3;
    Channel(0).logLevel = 2;
    Channel(0).commandTimeLimit = 10;  // the bench must not wait 5000 s for a silent simulator
    CountingReceiver receiver;
    SetViewWindow(&receiver);
    std::FILE* file = std::fopen(archive, "rb");
    if (!file) return 4;
    auto start = Clock::now();
    double cpuStart = ThreadCpuSeconds();
    int result = DownloadFile(0, file, archive);
    double cpu = ThreadCpuSeconds() - cpuStart;
    double elapsed = Seconds(Clock::now() - start);
    std::fclose(file);
    com_Close(0);
    std::FILE* out = std::fopen(resultFile, "w");
    if (!out) return 5;
    std::fprintf(out, "%d %.6f %ld %ld %.6f\n", result, elapsed, receiver.posts, PeakResidentKiB(), cpu);
    std::fclose(out);
    return result == 1 ? 0 : 6;
}

// ---- processes ---------------------------------------------------------------------------------

pid_t Spawn(const std::vector<std::string>& args, bool quietStdout) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quietStdout) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for the process at most timeoutMs; kills it after that. Returns its status, or -1.
int Reap(pid_t pid, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return -1;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool WaitForFile(const fs::path& path, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        std::error_code error;
        if (fs::exists(path, error) && fs::file_size(path, error) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// ---- the plain writer (ceiling) ----------------------------------------------------------------

class PlainPort {
public:
    explicit PlainPort(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd_, TCSANOW, &t);
        tcflush(fd_, TCIOFLUSH);
    }
    ~PlainPort() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // Writes everything, waiting in poll() whenever the terminal's buffer is full.
    bool WriteAll(const uint8_t* data, size_t count) {
        while (count > 0) {
            ssize_t n = write(fd_, data, count);
            if (n > 0) {
                data += n;
                count -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, kWaitMs) <= 0) return false;
        }
        return true;
    }
    // Reads exactly count bytes, each piece within the wait bound.
    bool ReadExactly(uint8_t* data, size_t count) {
        while (count > 0) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, kWaitMs) <= 0) return false;
            ssize_t n = read(fd_, data, count);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            data += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    bool ReadUntil(const std::string& text) {
        std::string got;
        while (got.find(text) == std::string::npos) {
            uint8_t c;
            if (!ReadExactly(&c, 1)) return false;
            got += static_cast<char>(c);
        }
        return true;
    }

private:
    int fd_ = -1;
};

void AppendChecksum(std::vector<uint8_t>& frame) {
    uint16_t sum = fennwick::BlockChecksum(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    frame.push_back(static_cast<uint8_t>(sum >> 8));
}

uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

struct Rate {
    double bytesPerSecond = -1;  // negative after a message
    double cpuSeconds = 0;       // CPU time of the sending thread
};

Rate Ceiling(const std::string& portPath, const std::vector<uint8_t>& archive) {
    uint32_t headerLength = Word(archive, 4);
    uint32_t payloadLength = Word(archive, 8);
    std::vector<uint8_t> header = {0xAA, 0x73, kBlock & 0xFF, kBlock >> 8};
    header.insert(header.end(), archive.begin(), archive.begin() + headerLength);
    AppendChecksum(header);
    // All data frames are made before the clock starts.
    std::vector<std::vector<uint8_t>> frames;
    for (size_t offset = headerLength; offset < archive.size(); offset += kBlock) {
        size_t n = std::min(kBlock, archive.size() - offset);
        std::vector<uint8_t> frame = {0xAA, 0x00};
        frame.insert(frame.end(), archive.begin() + static_cast<long>(offset),
                     archive.begin() + static_cast<long>(offset + n));
        if (frame.size() % 2) frame.push_back(0);
        AppendChecksum(frame);
        frames.push_back(std::move(frame));
    }

    PlainPort port(portPath);
    if (!port.Ok()) {
        std::fprintf(stderr, "ceiling: cannot open %s\n", portPath.c_str());
        return {};
    }
    const std::string load = "AT%LOAD\r\n";
    uint8_t ack[2];
    if (!port.WriteAll(reinterpret_cast<const uint8_t*>(load.data()), load.size()) ||
        !port.ReadUntil("\r\nOK\r\n") || !port.WriteAll(header.data(), header.size()) ||
        !port.ReadExactly(ack, 2) || ack[0] != 0xAA || ack[1] != 0x01) {
        std::fprintf(stderr, "ceiling: AT%%LOAD or the header block failed\n");
        return {};
    }
    auto start = Clock::now();
    double cpuStart = ThreadCpuSeconds();
    for (const auto& frame : frames) {
        if (!port.WriteAll(frame.data(), frame.size()) || !port.ReadExactly(ack, 2) || ack[0] != 0xAA ||
            ack[1] != 0x01) {
            std::fprintf(stderr, "ceiling: a data frame was not accepted\n");
            return {};
        }
    }
    return {payloadLength / Seconds(Clock::now() - start), ThreadCpuSeconds() - cpuStart};
}

// The ceiling, run in a child process of its own so that both sides run under the same conditions.
int CeilingChild(const char* archivePath, const char* resultFile) {
    std::ifstream in(archivePath, std::ios::binary);
    std::vector<uint8_t> archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (archive.size() < 16) return 4;
    const char* ports = std::getenv("FENNWICK_PORTS_DIR");
    std::string portPath = std::string(ports ? ports : "") + "/com" + std::to_string(kComNumber);
    Rate rate = Ceiling(portPath, archive);
    std::FILE* out = std::fopen(resultFile, "w");
    if (!out) return 5;
    std::fprintf(out, "%.3f %.6f\n", rate.bytesPerSecond, rate.cpuSeconds);
    std::fclose(out);
    return rate.bytesPerSecond > 0 ? 0 : 6;
}

Rate RunCeiling(const std::string& self, const fs::path& archive, const fs::path& folder) {
    Rate rate;
    fs::path resultFile = folder / "ceiling-result.txt";
    fs::remove(resultFile);
    pid_t child = Spawn({self, "--ceiling", archive.string(), "--result", resultFile.string()}, false);
    if (child < 0) return rate;
    int status = Reap(child, 10 * 60 * 1000);
    std::ifstream in(resultFile);
    if (status < 0 || !WIFEXITED(status) || !(in >> rate.bytesPerSecond >> rate.cpuSeconds)) rate = Rate{};
    return rate;
}

struct SendResult {
    bool ok = false;
    double rate = 0;      // payload bytes per second
    long peakKiB = 0;     // peak resident memory of the sending process
    long posts = 0;
    double cpuSeconds = 0;  // CPU time of the sending thread
};

SendResult Transfer(const std::string& self, const fs::path& archive, uint32_t payloadLength,
                    const fs::path& folder) {
    SendResult out;
    fs::path resultFile = folder / "send-result.txt";
    fs::remove(resultFile);
    pid_t child = Spawn({self, "--send", archive.string(), "--port", "COM" + std::to_string(kComNumber),
                         "--result", resultFile.string()},
                        true);
    if (child < 0) return out;
    int status = Reap(child, 10 * 60 * 1000);
    std::ifstream in(resultFile);
    int result = 0;
    double elapsed = 0;
    if (status >= 0 && WIFEXITED(status) && (in >> result >> elapsed >> out.posts >> out.peakKiB >> out.cpuSeconds) && result == 1 &&
        elapsed > 0) {
        out.ok = true;
        out.rate = payloadLength / elapsed;
    } else {
        std::fprintf(stderr, "transfer of %s failed (exit status %d, result %d)\n", archive.filename().c_str(),
                     status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, result);
    }
    return out;
}

fs::path WriteArchive(const fs::path& folder, const char* fileName, std::vector<uint8_t>* keep) {
    for (const auto& entry : fennwick::FirmwareSetTable) {
        if (std::strcmp(entry.fileName, fileName) != 0) continue;
        auto bytes = fennwick::BuildArchive(entry, false);
        fs::path path = folder / fileName;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (keep) *keep = std::move(bytes);
        return path;
    }
    return {};
}

double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sim = FENNWICK_MODEMSIM_PATH;
    int rounds = 3;
    bool keep = false;
    const char* sendArchive = nullptr;
    const char* sendPort = nullptr;
    const char* sendResult = nullptr;
    const char* ceilingArchive = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--sim") sim = next();
        else if (a == "--rounds") rounds = std::max(1, std::atoi(next()));
        else if (a == "--keep") keep = true;
        else if (a == "--send") sendArchive = next();
        else if (a == "--port") sendPort = next();
        else if (a == "--result") sendResult = next();
        else if (a == "--ceiling") ceilingArchive = next();
        else {
            std::fprintf(stderr, "usage: %s [--sim PATH] [--rounds N] [--keep]\n", argv[0]);
            return 2;
        }
    }
    if (ceilingArchive) return CeilingChild(ceilingArchive, sendResult ? sendResult : "");
    if (sendArchive) return SendChild(sendArchive, sendPort ? sendPort : "", sendResult ? sendResult : "");

    char folderTemplate[] = "/tmp/fennwick-transfer-bench-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = folderTemplate;
    fs::path ports = folder / "ports";
    fs::create_directories(ports);
    setenv("FENNWICK_PORTS_DIR", ports.c_str(), 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();

    std::vector<uint8_t> big;
    fs::path bigPath = WriteArchive(folder, "nocd.iso.wrapped", &big);
    std::vector<uint8_t> small;
    fs::path smallPath = WriteArchive(folder, "modem.wrapped", &small);
    uint32_t bigPayload = Word(big, 8);
    uint32_t smallPayload = Word(small, 8);
    std::printf("archives: %s %zu bytes (payload %u), %s %zu bytes (payload %u)\n", bigPath.filename().c_str(),
                big.size(), bigPayload, smallPath.filename().c_str(), small.size(), smallPayload);

    fs::path ready = folder / "sim.ready";
    pid_t simPid = Spawn({sim, "--com", std::to_string(kComNumber), "--ports-dir", ports.string(), "--no-registry",
                          "--mode", "1", "--echo", "0", "--max-lifetime", "900", "--ready-file", ready.string(),
                          "--pid-file", (folder / "sim.pid").string()},
                         false);
    int exitCode = 0;
    if (simPid < 0 || !WaitForFile(ready, kWaitMs)) {
        std::fprintf(stderr, "the simulated modem (%s) did not start\n", sim.c_str());
        exitCode = 1;
    } else {
        double bestCeiling = 0;
        double bestTransfer = 0;
        double bestCeilingCpu = 1e9;
        double bestTransferCpu = 1e9;
        long peakBig = 0;
        std::vector<double> ceilingRates, transferRates;
        size_t frames = (bigPayload + kBlock - 1) / kBlock;
        for (int round = 1; round <= rounds && exitCode == 0; ++round) {
            // The order alternates between rounds, so that neither side always goes first.
            Rate ceiling;
            SendResult sent;
            if (round % 2) {
                ceiling = RunCeiling(self, bigPath, folder);
                sent = Transfer(self, bigPath, bigPayload, folder);
            } else {
                sent = Transfer(self, bigPath, bigPayload, folder);
                ceiling = RunCeiling(self, bigPath, folder);
            }
            if (ceiling.bytesPerSecond <= 0 || !sent.ok) {
                exitCode = 1;
                break;
            }
            std::printf("round %d: ceiling %.1f MiB/s, DownloadFile %.1f MiB/s, ratio %.3f; "
                        "CPU per frame %.1f us / %.1f us (%ld posts)\n",
                        round, MiB(ceiling.bytesPerSecond), MiB(sent.rate), sent.rate / ceiling.bytesPerSecond,
                        ceiling.cpuSeconds / frames * 1e6, sent.cpuSeconds / frames * 1e6, sent.posts);
            std::fflush(stdout);
            ceilingRates.push_back(ceiling.bytesPerSecond);
            transferRates.push_back(sent.rate);
            bestCeiling = std::max(bestCeiling, ceiling.bytesPerSecond);
            bestTransfer = std::max(bestTransfer, sent.rate);
            bestCeilingCpu = std::min(bestCeilingCpu, ceiling.cpuSeconds);
            bestTransferCpu = std::min(bestTransferCpu, sent.cpuSeconds);
            peakBig = std::max(peakBig, sent.peakKiB);
        }
        SendResult smallSent = exitCode == 0 ? Transfer(self, smallPath, smallPayload, folder) : SendResult{};
        if (exitCode == 0 && smallSent.ok) {
            std::printf("\nbest ceiling      %8.1f MiB/s\n", MiB(bestCeiling));
            std::printf("best DownloadFile %8.1f MiB/s\n", MiB(bestTransfer));
            std::printf("ratio             %8.3f  (goal >= 0.8)\n", bestTransfer / bestCeiling);
            std::printf("ratio of medians  %8.3f  (%.1f / %.1f MiB/s)\n", Median(transferRates) / Median(ceilingRates),
                        MiB(Median(transferRates)), MiB(Median(ceilingRates)));
            std::printf("CPU per 16 KiB frame, least of the rounds: plain writer %.1f us, DownloadFile %.1f us\n",
                        bestCeilingCpu / frames * 1e6, bestTransferCpu / frames * 1e6);
            std::printf("peak resident memory of the sender: %ld KiB for %zu bytes, %ld KiB for %zu bytes\n",
                        peakBig, big.size(), smallSent.peakKiB, small.size());
        } else {
            exitCode = 1;
        }
    }
    if (simPid > 0) {
        kill(simPid, SIGTERM);
        Reap(simPid, 5000);
    }
    if (!keep) fs::remove_all(folder);
    return exitCode;
}
