// SPDX-License-Identifier: MIT
#include "cli/tempo_summary.h"

#include <algorithm>
#include <cmath>

namespace pulsor::cli {
namespace {

constexpr double kGridS = 0.25;  // the path is read at this spacing

// log2 of the path's tempo every kGridS seconds over the input.
std::vector<double> sampled_path(const TrackResult& r) {
    std::vector<double> out;
    if (r.tempo_path.empty() || r.sample_rate <= 0) return out;
    // The last step's sample is an index, so one more makes it a length; the larger of the two
    // keeps that step inside the sampled span.
    const double length_s =
        static_cast<double>(std::max<int64_t>(r.frames, r.tempo_path.back().sample + 1)) / r.sample_rate;
    std::size_t k = 0;
    // k only moves forward, which relies on the path being in time order. Times before the first
    // step take the first step's tempo.
    for (double t = 0; t < length_s; t += kGridS) {
        while (k + 1 < r.tempo_path.size() && static_cast<double>(r.tempo_path[k + 1].sample) <= t * r.sample_rate) ++k;
        out.push_back(std::log2(r.tempo_path[k].bpm));
    }
    return out;
}

// Takes a copy because nth_element reorders it. An even count gives the upper middle value, not a
// mean: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    return v[mid];
}

double median_of(const std::vector<double>& v, std::size_t begin, std::size_t end) {
    return median(std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(begin),
                                      v.begin() + static_cast<std::ptrdiff_t>(end)));
}

}  // namespace

double median_tempo(const TrackResult& result) {
    const std::vector<double> path = sampled_path(result);
    return path.empty() ? 0.0 : std::exp2(median(path));
}

std::vector<TempoSection> tempo_sections(const TrackResult& result, double min_s, double ratio) {
    const std::vector<double> path = sampled_path(result);
    std::vector<TempoSection> sections;
    if (path.empty()) return sections;
    const std::size_t n = path.size();
    // Points on each side of the centre: 5 s gives 10, so a full window spans 21 points; it is cut
    // short at both ends of the path.
    const std::size_t half = static_cast<std::size_t>(min_s / kGridS / 2);
    // In log2 a tempo ratio is a difference, the same upwards and downwards. For 1.06 it is about
    // 0.084: 120 to 128 BPM exceeds it, 120 to 126 does not.
    const double jump = std::log2(ratio);

    // A running median over min_s ignores short excursions of the path.
    std::vector<double> smooth(n);
    for (std::size_t i = 0; i < n; ++i)
        smooth[i] = median_of(path, i > half ? i - half : 0, std::min(n, i + half + 1));
    // Boundaries as path indices: section s covers starts[s] up to but not including starts[s +
    // 1], which is why n is appended as the last one.
    std::vector<std::size_t> starts{0};
    // Compared with the value where the section began, not with the previous point, so a slow
    // drift also opens a new section once it adds up to the jump.
    double reference = smooth[0];
    for (std::size_t i = 1; i < n; ++i)
        if (std::abs(smooth[i] - reference) > jump) {
            starts.push_back(i);
            reference = smooth[i];
        }
    starts.push_back(n);

    // Short sections join the neighbour nearest in tempo, and neighbours
    // that end up alike merge, until neither is left.
    const std::size_t min_len = std::max<std::size_t>(1, static_cast<std::size_t>(min_s / kGridS));
    // Each pass removes at most one boundary and then starts over, because the merged section
    // needs a new median. A single remaining section is kept however short it is.
    for (bool changed = true; changed && starts.size() > 2;) {
        changed = false;
        const std::size_t count = starts.size() - 1;
        std::vector<double> tempo(count);
        for (std::size_t s = 0; s < count; ++s) tempo[s] = median_of(path, starts[s], starts[s + 1]);
        for (std::size_t s = 0; s < count && !changed; ++s) {
            const bool short_one = starts[s + 1] - starts[s] < min_len;
            if (s + 1 < count && std::abs(tempo[s] - tempo[s + 1]) <= jump) {
                starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(s + 1));
                changed = true;
            } else if (short_one) {
                // The first section can only join the next and the last only the previous; in
                // between, a tie goes to the previous. Erasing boundary s + 1 joins the next
                // section, erasing s the previous.
                const bool to_next = s == 0 || (s + 1 < count && std::abs(tempo[s] - tempo[s + 1]) <
                                                                     std::abs(tempo[s] - tempo[s - 1]));
                starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(to_next ? s + 1 : s));
                changed = true;
            }
        }
    }
    const double length_s = static_cast<double>(n) * kGridS;
    for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
        TempoSection section;
        section.start_s = static_cast<double>(starts[s]) * kGridS;
        section.end_s = std::min(length_s, static_cast<double>(starts[s + 1]) * kGridS);
        section.bpm = std::exp2(median_of(path, starts[s], starts[s + 1]));
        sections.push_back(section);
    }
    // The grid rounds the length up to whole steps: 10.1 s gives 41 points, or 10.25 s. The last
    // section therefore ends at the input's real length.
    if (!sections.empty() && result.sample_rate > 0)
        sections.back().end_s = static_cast<double>(result.frames) / result.sample_rate;
    return sections;
}

}  // namespace pulsor::cli
