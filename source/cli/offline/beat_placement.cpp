// SPDX-License-Identifier: MIT
#include "cli/offline/beat_placement.h"

#include <algorithm>
#include <cmath>

namespace pulsor::cli::offline {
namespace {

// The cost of a spacing of d steps against the period p, for every d a
// chain can take under one period, computed when the period changes (it
// changes only where the tempo does).
class SpacingCost {
public:
    explicit SpacingCost(double tightness) : tightness_(tightness) {}
    double operator()(int d, double p) {
        if (!(p == period_)) {
            period_ = p;
            cost_.clear();
            const double longest = std::min(2 * p + 2, 1e6);
            for (int k = 0; k <= static_cast<int>(longest); ++k) cost_.push_back(of(k, p));
        }
        return static_cast<std::size_t>(d) < cost_.size() ? cost_[static_cast<std::size_t>(d)]
                                                          : of(d, p);
    }

private:
    double of(int d, double p) const {
        const double r = std::log(d / p);
        return tightness_ * r * r;
    }
    double tightness_;
    double period_ = std::nan("");
    std::vector<double> cost_;
};

// The best chain of beats in steps [begin, end), appended to `beats`.
void place_run(const std::vector<double>& local, const std::vector<double>& period, int begin, int end,
               double tightness, std::vector<int>& beats) {
    const int n = end - begin;
    std::vector<double> score(n);  // the best chain ending with a beat at begin + i
    std::vector<int> back(n, -1);
    SpacingCost cost(tightness);
    for (int i = 0; i < n; ++i) {
        const int t = begin + i;
        const double p = period[t];
        const int first = std::max(begin, static_cast<int>(std::floor(t - 2 * p)));
        const int last = std::min(t - 1, static_cast<int>(std::ceil(t - p / 2)));
        double best = 0;  // a chain may also start here
        for (int u = first; u <= last; ++u) {
            const double s = score[u - begin] - cost(t - u, p);
            if (s > best) {
                best = s;
                back[i] = u - begin;
            }
        }
        score[i] = local[t] + best;
    }
    // The chain ends at the best score within the run's last period.
    const int tail = std::max(0, static_cast<int>(n - period[end - 1]));
    const int last = static_cast<int>(std::max_element(score.begin() + tail, score.end()) - score.begin());
    const std::size_t from = beats.size();
    for (int i = last; i >= 0; i = back[i]) beats.push_back(begin + i);
    std::reverse(beats.begin() + static_cast<std::ptrdiff_t>(from), beats.end());
}

}  // namespace

std::vector<int> place_beats(const std::vector<float>& onsets, const std::vector<double>& period,
                             const std::vector<bool>& allowed, const PlacementConfig& config) {
    const int n = static_cast<int>(onsets.size());
    std::vector<int> beats;
    if (n == 0) return beats;
    double mean = 0, square = 0;
    for (float v : onsets) mean += v;
    mean /= n;
    for (float v : onsets) square += (v - mean) * (v - mean);
    const double sd = std::sqrt(square / n);
    if (!(sd > 0)) return beats;
    std::vector<double> local(n);
    for (int t = 0; t < n; ++t) local[t] = onsets[t] / sd;

    // Each stretch of allowed steps gets its own chain.
    for (int t = 0; t < n;) {
        if (!allowed[t]) {
            ++t;
            continue;
        }
        int end = t;
        while (end < n && allowed[end]) ++end;
        place_run(local, period, t, end, config.tightness, beats);
        t = end;
    }
    return beats;
}

double midpoint_ratio(const std::vector<float>& onsets, const std::vector<int>& beats) {
    const int n = static_cast<int>(onsets.size());
    auto peak = [&](int t) {
        float v = 0;
        for (int u = std::max(0, t - 2); u <= std::min(n - 1, t + 2); ++u) v = std::max(v, onsets[u]);
        return static_cast<double>(v);
    };
    double on = 0, mid = 0;
    for (std::size_t k = 0; k + 1 < beats.size(); ++k) {
        on += peak(beats[k]);
        mid += peak((beats[k] + beats[k + 1]) / 2);
    }
    return on > 0 ? mid / on : 0.0;
}

}  // namespace pulsor::cli::offline
