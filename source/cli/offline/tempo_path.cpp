// SPDX-License-Identifier: MIT
#include "cli/offline/tempo_path.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include "cli/offline/path_kernels.h"

namespace pulsor::cli::offline {
namespace {

// Maps the pages of a fresh allocation in one call, instead of one fault
// per page as the rows are written (a kernel without the call leaves the
// faults as they were).
void prefault(void* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const auto to = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data, (void)bytes;
#endif
}

}  // namespace

TempogramBuilder::TempogramBuilder(std::vector<double> tempi_bpm, int pool)
    : pool_(std::max(1, pool)), sum_(tempi_bpm.size(), 0.0) {
    gram_.tempi_bpm = std::move(tempi_bpm);
}

void TempogramBuilder::reserve(std::size_t rows, bool map_now) {
    gram_.samples.reserve(rows);
    gram_.decisions.reserve(rows);
    gram_.values.reserve(rows * sum_.size());
    if (map_now) prefault(gram_.values.data(), gram_.values.capacity() * sizeof(float));
}

void TempogramBuilder::add(int64_t sample, const float* curve) {
    for (std::size_t i = 0; i < sum_.size(); ++i) sum_[i] += curve[i];
    last_sample_ = sample;
    if (++pending_ == pool_) flush();
}

void TempogramBuilder::flush() {
    if (pending_ == 0) return;
    gram_.samples.push_back(last_sample_);
    gram_.decisions.push_back(pending_);
    // The row written in place, so that the divisions run side by side.
    const std::size_t at = gram_.values.size();
    gram_.values.resize(at + sum_.size());
    float* row = gram_.values.data() + at;
    const double count = pending_;
    for (std::size_t i = 0; i < sum_.size(); ++i) row[i] = static_cast<float>(sum_[i] / count);
    std::fill(sum_.begin(), sum_.end(), 0.0);
    pending_ = 0;
}

Tempogram TempogramBuilder::finish() {
    flush();
    return std::move(gram_);
}

std::vector<int> tempo_path(const Tempogram& gram, double sample_rate, const TempoPathConfig& c) {
    const std::size_t rows = gram.columns();
    const int n = static_cast<int>(gram.tempi_bpm.size());
    std::vector<int> path;
    if (rows == 0 || n == 0) return path;

    std::vector<double> log_tempo(n), prior(n);
    for (int i = 0; i < n; ++i) {
        log_tempo[i] = std::log2(gram.tempi_bpm[i]);
        const double z = (log_tempo[i] - std::log2(c.prior_bpm)) / c.prior_octaves;
        prior[i] = -0.5 * z * z;
    }
    // Transitions reach at most four standard deviations of the drift of one row.
    const double row_s = rows > 1 ? static_cast<double>(gram.samples.back() - gram.samples.front()) /
                                        static_cast<double>(rows - 1) / sample_rate
                                  : 1.0;
    const double sigma = c.drift_octaves_per_sqrt_s * std::sqrt(std::max(row_s, 1e-3));
    const double spacing = n > 1 ? (log_tempo[n - 1] - log_tempo[0]) / (n - 1) : 1.0;
    // A back pointer is kept as the step from the previous index, in a byte.
    const int reach = std::clamp(static_cast<int>(std::ceil(4 * sigma / spacing)), 1, 127);
    std::vector<double> step_cost(static_cast<std::size_t>(reach) + 1);
    for (int d = 0; d <= reach; ++d) {
        const double z = d * spacing / sigma;
        step_cost[d] = -0.5 * z * z;
    }

    // The grid is logarithmic: an octave is a fixed number of indices.
    const int octave = static_cast<int>(std::lround(1.0 / spacing));
    std::vector<double> best(n), observed(n), evidence(n);
    // The scores, kept with room on either side that never wins.
    std::vector<double> padded(static_cast<std::size_t>(n + 2 * reach + 16),
                               -std::numeric_limits<double>::infinity());
    double* const score = padded.data() + reach + 8;
    std::vector<int8_t> back(rows * static_cast<std::size_t>(n));
    const PredecessorFunction predecessors = predecessor_kernel(PathKernel::best);
    // A row's values below 0 taken as 0, with an octave of zeros on either
    // side for the tempi outside the grid: no branch per value.
    const int pad = std::abs(octave);
    std::vector<float> clamped(static_cast<std::size_t>(n + 2 * pad), 0.0f);
    const float* at = clamped.data() + pad;
    auto observe = [&](std::size_t row) {
        // Each row's curve, scaled to its peak, as a likelihood over the tempi;
        // a pooled row counts for every decision in it.
        const float* v = gram.values.data() + row * static_cast<std::size_t>(n);
        for (int i = 0; i < n; ++i) clamped[static_cast<std::size_t>(pad + i)] = std::max(v[i], 0.0f);
        for (int i = 0; i < n; ++i) evidence[i] = at[i] + c.harmonic_weight * (at[i - octave] + at[i + octave]);
        const double peak = *std::max_element(evidence.begin(), evidence.end());
        const double weight = gram.decisions[row];
        for (int i = 0; i < n; ++i) {
            const double p = peak > 0 ? evidence[i] / peak : 0.0;
            observed[i] = weight * (std::log(p + c.floor) + prior[i]);
        }
    };
    observe(0);
    std::copy(observed.begin(), observed.end(), score);
    for (std::size_t row = 1; row < rows; ++row) {
        observe(row);
        int8_t* b = back.data() + row * static_cast<std::size_t>(n);
        predecessors(padded.data() + 8, step_cost.data(), reach, n, best.data(), b);
        for (int i = 0; i < n; ++i) score[i] = best[i] + observed[i];
    }
    path.resize(rows);
    path[rows - 1] = static_cast<int>(std::max_element(score, score + n) - score);
    for (std::size_t row = rows - 1; row > 0; --row)
        path[row - 1] = path[row] + back[row * static_cast<std::size_t>(n) + static_cast<std::size_t>(path[row])];
    return path;
}

}  // namespace pulsor::cli::offline
