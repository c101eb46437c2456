// SPDX-License-Identifier: MIT
// The machine's memory bandwidth on one core, the yardstick for the largest
// bank (whose delay lines far outgrow the caches): a streaming read of a
// 512 MB array, summed into eight independent registers so that the
// additions never hold the loads back, and a streaming write of it. The
// counter bytes_per_s is what one core moves from (or to) memory.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t kBytes = std::size_t{512} << 20;

std::vector<double>& buffer()
{
    static std::vector<double> data(kBytes / sizeof(double), 1.0);
    return data;
}

void BM_StreamRead(benchmark::State& state)
{
    const std::vector<double>& data = buffer();
    for (auto _ : state) {
        double s[8] = {};
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            for (int j = 0; j < 8; ++j) {
                s[j] += data[i + j];
            }
        }
        double total = 0;
        for (double v : s) {
            total += v;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(kBytes), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StreamWrite(benchmark::State& state)
{
    std::vector<double>& data = buffer();
    double value = 0;
    for (auto _ : state) {
        value += 1.0;
        for (double& d : data) {
            d = value;
        }
        benchmark::ClobberMemory();
    }
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(kBytes), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_StreamRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
