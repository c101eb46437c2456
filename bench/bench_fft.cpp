// SPDX-License-Identifier: MIT
// bench_fft: the forward real FFT of N = 128 ... 8192 samples, Pulsor's
// fftRealfast against FFTW's single-precision r2c (FFTW_MEASURE plan) and
// KissFFT's kiss_fftr, in one run, followed by a table of median times and
// their ratios to FFTW (FFTW = 1.0; lower is faster).
//
// What one iteration measures: copying a frame of N samples into the
// transform's input buffer, then one forward transform. Pulsor works in place
// and destroys its input, so the copy is needed for it anyway (the unit does
// the same copy per frame); FFTW (in-place plan) and KissFFT do the same copy so
// that the three loops differ only in the transform. The twiddle table is
// built before timing starts, as it is after a unit's first frame.
//
// By default every benchmark is repeated 9 times, the repetitions of all
// benchmarks are run in random interleaved order (so that a change in the
// machine's load hits the three libraries alike), and only the aggregates are
// shown; the ratio table uses the medians. Pass --benchmark_repetitions=R to
// change that (R = 1 uses the single measurement).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "plugins/fft/fft.h"

namespace {

constexpr int kMinSize = 128;
constexpr int kMaxSize = 8192;

std::vector<float> test_frame(int n) {
  std::mt19937 rng(12345u);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> frame(static_cast<size_t>(n));
  for (float& v : frame) {
    v = dist(rng);
  }
  return frame;
}

// Memory from fftwf_malloc (SIMD-aligned) for all three, so alignment favours none.
struct AlignedFloats {
  explicit AlignedFloats(size_t count) : ptr(static_cast<float*>(fftwf_malloc(count * sizeof(float)))) {}
  ~AlignedFloats() { fftwf_free(ptr); }
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;
  float* ptr;
};

void BM_pulsor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> frame = test_frame(n);
  AlignedFloats data(static_cast<size_t>(n));
  AlignedFloats scratch(static_cast<size_t>(8 * n));  // what the unit allocates: 8N floats
  std::memcpy(data.ptr, frame.data(), frame.size() * sizeof(float));
  fftRealfast(n, data.ptr, scratch.ptr);  // builds the table
  for (auto _ : state) {
    std::memcpy(data.ptr, frame.data(), frame.size() * sizeof(float));
    fftRealfast(n, data.ptr, scratch.ptr);
    benchmark::DoNotOptimize(data.ptr);
    benchmark::ClobberMemory();
  }
  fftReleaseScratch(scratch.ptr, 8L * n);
  state.SetItemsProcessed(state.iterations());
}

// A cache miss on every transform: the block is released first, so each
// fftRealfast claims an entry (under the cache's lock) and rebuilds the
// table, as an instance's first frame does. Against BM_pulsor it gives the
// cost of a miss; the lock's share is the difference between two builds.
void BM_pulsor_miss(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> frame = test_frame(n);
  AlignedFloats data(static_cast<size_t>(n));
  AlignedFloats scratch(static_cast<size_t>(8 * n));
  for (auto _ : state) {
    fftReleaseScratch(scratch.ptr, 8L * n);
    std::memcpy(data.ptr, frame.data(), frame.size() * sizeof(float));
    fftRealfast(n, data.ptr, scratch.ptr);
    benchmark::DoNotOptimize(data.ptr);
    benchmark::ClobberMemory();
  }
  fftReleaseScratch(scratch.ptr, 8L * n);
  state.SetItemsProcessed(state.iterations());
}

void BM_fftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> frame = test_frame(n);
  AlignedFloats data(static_cast<size_t>(n + 2));  // in-place r2c: N/2 + 1 complex values
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, data.ptr, reinterpret_cast<fftwf_complex*>(data.ptr), FFTW_MEASURE);
  for (auto _ : state) {
    std::memcpy(data.ptr, frame.data(), frame.size() * sizeof(float));
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data.ptr);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  state.SetItemsProcessed(state.iterations());
}

void BM_kissfft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> frame = test_frame(n);
  AlignedFloats in(static_cast<size_t>(n));
  AlignedFloats out(static_cast<size_t>(n + 2));
  kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  for (auto _ : state) {
    std::memcpy(in.ptr, frame.data(), frame.size() * sizeof(float));
    kiss_fftr(cfg, in.ptr, reinterpret_cast<kiss_fft_cpx*>(out.ptr));
    benchmark::DoNotOptimize(out.ptr);
    benchmark::ClobberMemory();
  }
  kiss_fftr_free(cfg);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_pulsor)->RangeMultiplier(2)->Range(kMinSize, kMaxSize);
BENCHMARK(BM_pulsor_miss)->RangeMultiplier(2)->Range(kMinSize, kMaxSize);
BENCHMARK(BM_fftw)->RangeMultiplier(2)->Range(kMinSize, kMaxSize);
BENCHMARK(BM_kissfft)->RangeMultiplier(2)->Range(kMinSize, kMaxSize);

// Shows the usual console output and keeps, per benchmark and size, the median
// real time (or the single time when there are no repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      const int size = std::atoi(run.run_name.args.c_str());
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_ns_[name][size] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        median_ns_[name][size] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() const {
    const auto find = [this](const char* name, int size) {
      const auto lib = median_ns_.find(name);
      if (lib == median_ns_.end()) return -1.0;
      const auto at = lib->second.find(size);
      return at == lib->second.end() ? -1.0 : at->second;
    };
    std::printf("\nForward real FFT, median time per transform (ns, copy included) and ratio to FFTW\n");
    std::printf("%6s %10s %10s %10s %12s %12s\n", "N", "Pulsor", "FFTW", "KissFFT", "Pulsor/FFTW", "Kiss/FFTW");
    for (int size = kMinSize; size <= kMaxSize; size *= 2) {
      const double ours = find("BM_pulsor", size);
      const double fftw = find("BM_fftw", size);
      const double kiss = find("BM_kissfft", size);
      if (ours < 0 || fftw <= 0 || kiss < 0) continue;
      std::printf("%6d %10.1f %10.1f %10.1f %12.2f %12.2f\n", size, ours, fftw, kiss, ours / fftw, kiss / fftw);
    }
  }

 private:
  std::map<std::string, std::map<int, double>> median_ns_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=9";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string min_time = "--benchmark_min_time=0.1";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool has_repetitions = false;
  bool has_min_time = false;
  bool has_interleave = false;
  for (int i = 1; i < argc; ++i) {
    has_repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    has_min_time |= std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
    has_interleave |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  if (!has_repetitions) {
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
  }
  if (!has_interleave) {
    args.push_back(interleave.data());
  }
  if (!has_min_time) {
    args.push_back(min_time.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
