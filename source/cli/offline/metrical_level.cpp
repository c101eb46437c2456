// SPDX-License-Identifier: MIT
#include "cli/offline/metrical_level.h"

#include <algorithm>
#include <cmath>

namespace pulsor::cli::offline {
namespace {

// A change of level: the stretch after it starts at row `split`; the path
// moved by `octaves` across it.
struct Jump {
    std::size_t split;
    double octaves;
};

// Moves by more than `jump` octaves within `window` rows, one per jump: the
// largest move of any window overlapping it, split after its steepest row.
std::vector<Jump> level_jumps(const std::vector<double>& octaves, std::size_t window, double jump) {
    const std::size_t rows = octaves.size();
    auto move = [&](std::size_t i) { return octaves[std::min(i + window, rows - 1)] - octaves[i]; };
    std::vector<Jump> jumps;
    for (std::size_t i = 0; i + 1 < rows;) {
        if (std::abs(move(i)) <= jump) {
            ++i;
            continue;
        }
        const std::size_t end = std::min(i + window, rows - 1);
        Jump j{i + 1, move(i)};
        for (std::size_t k = i + 1; k < end; ++k) {
            if (std::abs(move(k)) > std::abs(j.octaves)) j.octaves = move(k);
            if (std::abs(octaves[k + 1] - octaves[k]) >
                std::abs(octaves[j.split] - octaves[j.split - 1]))
                j.split = k + 1;
        }
        jumps.push_back(j);
        i = end;
    }
    return jumps;
}

// The level factor nearest to a move, in octaves: 1/2, 2/3, 3/2 or 2.
double level_octaves(double move) {
    double best = 1;
    for (double octaves : {-1.0, std::log2(2.0 / 3), std::log2(1.5), 1.0})
        if (std::abs(move - octaves) < std::abs(move - best)) best = octaves;
    return best;
}

}  // namespace

double level_support(const Tempogram& gram, const std::vector<int>& path, double factor) {
    const std::size_t rows = std::min(gram.columns(), path.size());
    const int n = static_cast<int>(gram.tempi_bpm.size());
    if (rows == 0 || n < 2) return 0.0;
    // The grid is logarithmic: a factor is a fixed offset in indices.
    const double spacing = std::log(gram.tempi_bpm[n - 1] / gram.tempi_bpm[0]) / (n - 1);
    const int offset = static_cast<int>(std::lround(std::log(factor) / spacing));
    double sum = 0;
    std::size_t used = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        const int i = path[row] + offset;
        if (i < 0 || i >= n) continue;
        const float* v = gram.values.data() + row * static_cast<std::size_t>(n);
        const float peak = *std::max_element(v, v + n);
        if (!(peak > 0)) continue;
        sum += std::max(v[i], 0.0f) / peak;
        ++used;
    }
    return 2 * used > rows ? sum / static_cast<double>(used) : 0.0;
}

double beat_strength(const std::vector<float>& onsets, const std::vector<int>& beats) {
    const int n = static_cast<int>(onsets.size());
    double sum = 0;
    for (int t : beats)
        sum += *std::max_element(onsets.begin() + std::clamp(t - 2, 0, n), onsets.begin() + std::clamp(t + 3, 0, n));
    return beats.empty() ? 0.0 : sum / static_cast<double>(beats.size());
}

std::vector<int> fold_level_jumps(const Tempogram& gram, const std::vector<int>& path,
                                  double sample_rate, const LevelConfig& config) {
    const std::size_t rows = std::min(gram.columns(), path.size());
    const int n = static_cast<int>(gram.tempi_bpm.size());
    if (rows < 2 || n < 2) return path;
    const double row_s = static_cast<double>(gram.samples[rows - 1] - gram.samples[0]) /
                         static_cast<double>(rows - 1) / sample_rate;
    const auto window = static_cast<std::size_t>(
        std::max(1.0, std::round(config.jump_window_s / std::max(row_s, 1e-6))));
    std::vector<double> octaves(rows);
    for (std::size_t k = 0; k < rows; ++k)
        octaves[k] = std::log2(gram.tempi_bpm[static_cast<std::size_t>(path[k])]);
    const std::vector<Jump> jumps = level_jumps(octaves, window, config.jump_octaves);
    if (jumps.empty()) return path;

    // Stretch s runs from starts[s] to starts[s + 1]; jump s lies between stretches s and s + 1.
    std::vector<std::size_t> starts{0};
    for (const Jump& j : jumps) starts.push_back(j.split);
    starts.push_back(rows);
    const std::size_t stretches = jumps.size() + 1;
    std::size_t longest = 0;
    for (std::size_t s = 1; s < stretches; ++s)
        if (starts[s + 1] - starts[s] > starts[longest + 1] - starts[longest]) longest = s;

    // Each stretch undoes the level changes between it and the longest one.
    std::vector<double> shift(stretches, 0.0);
    for (std::size_t s = longest; s-- > 0;)
        shift[s] = shift[s + 1] + level_octaves(jumps[s].octaves);
    for (std::size_t s = longest + 1; s < stretches; ++s)
        shift[s] = shift[s - 1] - level_octaves(jumps[s - 1].octaves);
    const double spacing = std::log2(gram.tempi_bpm[n - 1] / gram.tempi_bpm[0]) / (n - 1);
    std::vector<int> folded = path;
    for (std::size_t s = 0; s < stretches; ++s) {
        const int offset = static_cast<int>(std::lround(shift[s] / spacing));
        bool inside = true;  // a stretch the grid cannot hold at that level stays as it is
        for (std::size_t k = starts[s]; k < starts[s + 1]; ++k)
            inside = inside && path[k] + offset >= 0 && path[k] + offset < n;
        if (inside)
            for (std::size_t k = starts[s]; k < starts[s + 1]; ++k) folded[k] = path[k] + offset;
    }
    return folded;
}

}  // namespace pulsor::cli::offline
