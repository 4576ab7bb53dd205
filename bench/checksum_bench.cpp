// BlockChecksum against memcpy of the same 16,388-byte frame: the checksum should cost about as
// much as touching the bytes once. Prints Google Benchmark's table, then the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/block_transfer.h"

namespace {

constexpr size_t kFrameBytes = 16388;

std::vector<uint8_t> Frame() {
    std::vector<uint8_t> bytes(kFrameBytes);
    uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

void BM_BlockChecksum(benchmark::State& state) {
    auto frame = Frame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame.data());
        uint16_t sum = fennwick::BlockChecksum(frame.data(), frame.size() - 2);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes - 2));
}
BENCHMARK(BM_BlockChecksum);

void BM_Memcpy(benchmark::State& state) {
    auto frame = Frame();
    std::vector<uint8_t> copy(kFrameBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame.data());
        std::memcpy(copy.data(), frame.data(), frame.size() - 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes - 2));
}
BENCHMARK(BM_Memcpy);

// Prints as usual and keeps the CPU time per iteration of each benchmark (the machine may be
// shared, so CPU time is steadier than wall time).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the mean is reported after the single runs and replaces them.
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            bool single = run.run_type == Run::RT_Iteration;
            bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (single || mean) times[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto checksum = reporter.times.find("BM_BlockChecksum");
    auto copy = reporter.times.find("BM_Memcpy");
    if (checksum != reporter.times.end() && copy != reporter.times.end() && copy->second > 0) {
        std::printf("\nBlockChecksum / memcpy, CPU time per %zu-byte frame: %.2f\n", kFrameBytes - 2,
                    checksum->second / copy->second);
    }
    return 0;
}
