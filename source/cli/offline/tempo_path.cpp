// SPDX-License-Identifier: MIT
#include "cli/offline/tempo_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pulsor::cli::offline {

TempogramBuilder::TempogramBuilder(std::vector<double> tempi_bpm, int pool)
    : pool_(std::max(1, pool)), sum_(tempi_bpm.size(), 0.0) {
    gram_.tempi_bpm = std::move(tempi_bpm);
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
    for (double& v : sum_) {
        gram_.values.push_back(static_cast<float>(v / pending_));
        v = 0;
    }
    pending_ = 0;
}

Tempogram TempogramBuilder::finish() {
    flush();
    return std::move(gram_);
}

namespace {

// For every index i < n, the best of padded[reach + i + d] + step_cost[|d|]
// over |d| <= reach, the candidates taken in increasing order of d (the
// first of equal scores wins), into best[i], and its d into back[i].
// `padded` holds the scores with reach + 8 values of -infinity on either
// side, which never win. With SSE2 eight indices at a time, their best
// kept in registers through every d, by the comparison of the plain loop
// (a score that is not a number never wins).
void best_predecessors(const double* padded, const std::vector<double>& step_cost, int reach, int n,
                       double* best, int8_t* back) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n + 7; i += 8) {
        __m128d b[4], t[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            b[q] = _mm_set1_pd(-std::numeric_limits<double>::infinity()), t[q] = _mm_setzero_pd();
        for (int d = -reach; d <= reach; ++d) {
            const __m128d cost = _mm_set1_pd(step_cost[static_cast<std::size_t>(std::abs(d))]);
            const __m128d step = _mm_set1_pd(d);
            const double* from = padded + reach + i + d;
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                const __m128d s = _mm_add_pd(_mm_loadu_pd(from + 2 * q), cost);
                const __m128d wins = _mm_cmpgt_pd(s, b[q]);
                b[q] = _mm_max_pd(s, b[q]);  // s where s > b, else b: the same choice
                t[q] = _mm_or_pd(_mm_and_pd(wins, step), _mm_andnot_pd(wins, t[q]));
            }
        }
        alignas(16) double bs[8], ts[8];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) _mm_store_pd(bs + 2 * q, b[q]), _mm_store_pd(ts + 2 * q, t[q]);
        for (int k = 0; k < 8 && i + k < n; ++k)
            best[i + k] = bs[k], back[i + k] = static_cast<int8_t>(ts[k]);
    }
#endif
    for (; i < n; ++i) {
        double top = -std::numeric_limits<double>::infinity();
        int arg = 0;
        for (int d = -reach; d <= reach; ++d) {
            const double s =
                padded[reach + i + d] + step_cost[static_cast<std::size_t>(std::abs(d))];
            if (s > top) {
                top = s;
                arg = d;
            }
        }
        best[i] = top;
        back[i] = static_cast<int8_t>(arg);
    }
}

}  // namespace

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
    std::vector<double> score(n), next(n), best(n), observed(n), evidence(n);
    // The scores with room on either side that never wins.
    std::vector<double> padded(static_cast<std::size_t>(n + 2 * reach + 16),
                               -std::numeric_limits<double>::infinity());
    std::vector<int8_t> back(rows * static_cast<std::size_t>(n));
    auto observe = [&](std::size_t row) {
        // Each row's curve, scaled to its peak, as a likelihood over the tempi;
        // a pooled row counts for every decision in it.
        const float* v = gram.values.data() + row * static_cast<std::size_t>(n);
        auto at = [&](int i) { return i >= 0 && i < n ? std::max(v[i], 0.0f) : 0.0f; };
        for (int i = 0; i < n; ++i) evidence[i] = at(i) + c.harmonic_weight * (at(i - octave) + at(i + octave));
        const double peak = *std::max_element(evidence.begin(), evidence.end());
        const double weight = gram.decisions[row];
        for (int i = 0; i < n; ++i) {
            const double p = peak > 0 ? evidence[i] / peak : 0.0;
            observed[i] = weight * (std::log(p + c.floor) + prior[i]);
        }
    };
    observe(0);
    score = observed;
    for (std::size_t row = 1; row < rows; ++row) {
        observe(row);
        int8_t* b = back.data() + row * static_cast<std::size_t>(n);
        std::copy(score.begin(), score.end(), padded.begin() + reach + 8);
        best_predecessors(padded.data() + 8, step_cost, reach, n, best.data(), b);
        for (int i = 0; i < n; ++i) next[i] = best[i] + observed[i];
        std::swap(score, next);
    }
    path.resize(rows);
    path[rows - 1] = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    for (std::size_t row = rows - 1; row > 0; --row)
        path[row - 1] = path[row] + back[row * static_cast<std::size_t>(n) + static_cast<std::size_t>(path[row])];
    return path;
}

}  // namespace pulsor::cli::offline
