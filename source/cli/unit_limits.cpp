// SPDX-License-Identifier: MIT
#include "cli/unit_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "session/parameters.h"

namespace pulsor::cli {
namespace {

// Construction inputs become integers by truncation toward zero.
int as_int(float v) { return static_cast<int>(std::trunc(v)); }

int clamp_low_high(int v, int lo, int hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Compares after truncation and clamping, so a fraction is noted too: 120.5 used as 120 gives a
// note although it is in range. A null list turns notes off.
void note(std::vector<Adjustment>* out, const char* option, double requested, double used,
          const char* range) {
    if (out && requested != used) out->push_back({option, requested, used, range});
}

}  // namespace

// Rounds up to the next power of two, with 8192 as the ceiling: 600 gives 1024. A size below 128
// that is no longer than the block comes back unchanged, such as 50 with a block of 64, and
// frame_usable then rejects it.
int frame_size_for(int b, int block_length) {
    if (b > block_length && b <= 127) return 128;
    if (b > 128 && b < 256) return 256;
    if (b > 256 && b < 512) return 512;
    if (b > 512 && b < 1024) return 1024;
    if (b > 1024 && b < 2048) return 2048;
    if (b > 2048 && b < 4096) return 4096;
    if (b > 4096 && b < 8192) return 8192;
    if (b > 8192) return 8192;
    return b;
}

EffectiveSettings effective_settings(const host::PulsorSettings& s, int block_length,
                                     std::vector<Adjustment>* adj) {
    EffectiveSettings e;
    e.min_bpm = clamp_low_high(as_int(s.min_bpm), 20, 300);
    e.max_bpm = clamp_low_high(as_int(s.max_bpm), 20, 300);
    note(adj, "--min-bpm", s.min_bpm, e.min_bpm, "20..300");
    note(adj, "--max-bpm", s.max_bpm, e.max_bpm, "20..300");
    // Swapped only after the notes, so each limit is compared with its own request; 200 and 100
    // become 100 to 200 without a note.
    if (e.max_bpm < e.min_bpm) std::swap(e.min_bpm, e.max_bpm);
    e.resonators = clamp_low_high(as_int(s.resonators), 3, 300);
    note(adj, "--resonators", s.resonators, e.resonators, "3..300");
    e.bands = clamp_low_high(as_int(s.bands), 1, 25);
    note(adj, "--bands", s.bands, e.bands, "1..25");
    e.half_life_ms = clamp_low_high(as_int(s.half_life_ms), 1000, 20000);
    note(adj, "--half-life", s.half_life_ms, e.half_life_ms, "1000..20000 ms");
    // Settled before the hop, whose upper limit is this adjusted frame and not the requested one.
    e.frame = frame_size_for(as_int(s.frame), block_length);
    note(adj, "--frame", s.frame, e.frame, "a power of two, 128..8192");
    e.hop = as_int(s.hop);
    // The block length is tested first, so it wins when the frame is shorter than the block.
    if (e.hop < block_length) e.hop = block_length;
    else if (e.hop > e.frame) e.hop = e.frame;
    note(adj, "--hop", s.hop, e.hop, "block length..frame");
    e.window = as_int(s.window);
    // Out-of-range types become 4 rather than the nearest limit: 9 gives 4, not 6.
    if (e.window > 6 || e.window < 0) e.window = 4;
    note(adj, "--window", s.window, e.window, "0..6");
    e.tempo_window = as_int(s.tempo_window);
    // Needs the clamped resonator count from above: with 3 resonators a request of 10 becomes 2.
    if (e.tempo_window > e.resonators - 1) e.tempo_window = e.resonators - 1;
    if (e.tempo_window < 1) e.tempo_window = 1;
    note(adj, "--tempo-window", s.tempo_window, e.tempo_window, "1..resonators-1");
    return e;
}

bool frame_usable(const EffectiveSettings& e, int block_length) {
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 1024 & 1023 is 0,
    // while 768 & 767 is 512. The lower limit also excludes 0, which would pass the bit test.
    const bool power_of_two = e.frame >= 128 && e.frame <= 8192 && (e.frame & (e.frame - 1)) == 0;
    return power_of_two && e.frame >= block_length;
}

void clamp_controls(host::PulsorSettings& s, std::vector<Adjustment>* adj) {
    for (const session::ParameterInfo& p : session::kParameters) {
        if (p.kind != session::ParameterKind::Control || p.integer) continue;  // the tempo window: below
        // A reference into the caller's settings, so the note has to be taken before v is
        // overwritten.
        float& v = s.*(p.field);
        const float used = std::min(std::max(v, p.min_value), p.max_value);
        char range[64];
        std::snprintf(range, sizeof range, "%g..%g", static_cast<double>(p.min_value),
                      static_cast<double>(p.max_value));
        std::string option = std::string("--") + p.symbol;
        for (char& c : option)
            if (c == '_') c = '-';
        note(adj, option.c_str(), v, used, range);
        v = used;
    }
    const int window = as_int(s.window);
    // Tests the truncated value but leaves an accepted one as given: 3.7 stays 3.7 here, and
    // effective_settings is what notes it as 3.
    if (window < 0 || window > 6) {
        const float fallback = host::PulsorSettings::recommended().window;
        note(adj, "--window", s.window, fallback, "0..6");
        s.window = fallback;
    }
}

std::string describe(const Adjustment& a) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %g is outside %s or not a whole value; using %g",
                  a.option.c_str(), a.requested, a.range.c_str(), a.used);
    return line;
}

std::vector<double> tempo_grid(double sample_rate, int hop, int min_bpm, int max_bpm,
                               int grid_size) {
    // Frames per minute at this hop; the delay of a tempo is its beat period
    // in whole frames, and a tempo whose delay repeats the previous one is
    // not a resonator of its own.
    const double fs = static_cast<float>(sample_rate);
    const double frames_per_minute = fs / hop * 60000.0 / 1000.0;
    const double log_min = std::log(static_cast<double>(min_bpm));
    // Divides by grid_size and not grid_size - 1, so max_bpm itself is never a grid point: 60 to
    // 240 BPM in 2 steps gives 60 and 120.
    const double log_step = (std::log(static_cast<double>(max_bpm)) - log_min) / grid_size;
    std::vector<double> tempi;
    long previous_delay = 0;
    for (int i = 0; i < grid_size; ++i) {
        const double bpm = std::exp(log_min + log_step * i);
        const long delay = std::lround(frames_per_minute / bpm);
        // Delays only fall as the tempo rises, so comparing with the last one kept finds every
        // repeat. At 44100 Hz and a hop of 512 there are about 5168 frames per minute; 120 and 121
        // BPM both round to 43 frames, and only the slower stays. The result can thus be shorter
        // than grid_size, and track() checks its length against the unit's reported count.
        if (delay == previous_delay) continue;
        tempi.push_back(bpm);
        previous_delay = delay;
    }
    return tempi;
}

}  // namespace pulsor::cli
