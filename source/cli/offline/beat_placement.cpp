// SPDX-License-Identifier: MIT
#include "cli/offline/beat_placement.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

#include "cli/offline/chain_kernels.h"

namespace pulsor::cli::offline {
namespace {

// For each i in [begin, end), the value of v[j] over j in [begin, end)
// within `reach` of i that `before` puts first (the smallest with
// std::less), by a monotonic queue: O(end - begin) whatever the reach.
template <class Before>
std::vector<double> sliding_extreme(const std::vector<double>& v, int begin, int end, int reach,
                                    Before before) {
    std::vector<double> out(static_cast<std::size_t>(end - begin));
    std::deque<int> queue;  // indices whose values `before` keeps in order
    int next = begin;       // the next index to enter the window
    for (int i = begin; i < end; ++i) {
        for (; next < end && next <= i + reach; ++next) {
            while (!queue.empty() && !before(v[queue.back()], v[next])) queue.pop_back();
            queue.push_back(next);
        }
        while (queue.front() < i - reach) queue.pop_front();
        out[i - begin] = v[queue.front()];
    }
    return out;
}

// The cost of a spacing of d steps against the periods in force, lo..hi,
// for d up to the longest asked, kept while they stay (they change only
// near a change of tempo).
class SpacingCost {
public:
    explicit SpacingCost(double tightness) : tightness_(tightness) {}
    // cost[d] for 0 <= d <= longest.
    const double* table(double lo, double hi, int longest) {
        if (!(lo == lo_ && hi == hi_)) {
            lo_ = lo, hi_ = hi;
            cost_.clear();
        }
        while (static_cast<int>(cost_.size()) <= longest) {
            const double spacing = static_cast<double>(cost_.size());
            const double r = std::log(spacing / std::clamp(spacing, lo, hi));
            cost_.push_back(tightness_ * r * r);
        }
        return cost_.data();
    }

private:
    double tightness_;
    double lo_ = std::nan(""), hi_ = std::nan("");
    std::vector<double> cost_;
};

// The best chain of beats in steps [begin, end), appended to `beats`.
void place_run(const std::vector<double>& local, const std::vector<double>& period, int begin,
               int end, double tightness, int slack, std::vector<int>& beats) {
    const int n = end - begin;
    // The shortest and longest period in force within `slack` of each step:
    // a spacing between them costs nothing.
    const std::vector<double> shortest =
        sliding_extreme(period, begin, end, slack, std::less<double>());
    const std::vector<double> longest =
        sliding_extreme(period, begin, end, slack, std::greater<double>());
    std::vector<double> score(n);  // the best chain ending with a beat at begin + i
    std::vector<int> back(n, -1);
    SpacingCost cost(tightness);
    const ChainFunction chain = chain_kernel(ChainKernel::best);
    for (int i = 0; i < n; ++i) {
        const int t = begin + i;
        const double lo = shortest[i], hi = longest[i];
        const int first = std::max(begin, static_cast<int>(std::floor(t - 2 * hi)));
        const int last = std::min(t - 1, static_cast<int>(std::ceil(t - lo / 2)));
        // The best earlier beat, if its chain scores above 0; a chain may
        // also start here.
        double best = 0;
        const double* spacing_cost = cost.table(lo, hi, t - first);
        const int arg = chain(score.data() + (first - begin), spacing_cost + (t - first),
                              last - first + 1, best);
        if (arg >= 0) back[i] = first - begin + arg;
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
                             const std::vector<bool>& allowed, const PlacementConfig& config,
                             int slack) {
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
        const auto from = static_cast<std::ptrdiff_t>(beats.size());
        place_run(local, period, t, end, config.tightness, std::max(0, slack), beats);
        // A spacing at the period costs nothing, so the chain runs on past
        // the end of the music (a release, a reverb tail, a silence before
        // the file ends) and starts before it: its first and last beats
        // must stand above an average step. Nor does it end on the last
        // step, whose rise may come from an onset just past the end of the
        // input that the envelope never sees whole.
        const auto weak = [&](int beat) { return onsets[beat] <= mean; };
        while (beats.end() - beats.begin() > from && (weak(beats.back()) || beats.back() == n - 1))
            beats.pop_back();
        beats.erase(beats.begin() + from,
                    std::find_if_not(beats.begin() + from, beats.end(), weak));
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
