// SPDX-License-Identifier: MIT
#include "cli/synth.h"

#include <cmath>

namespace pulsor::cli {
namespace {

// xorshift32: reproducible noise without the C library's generator.
struct Noise {
    // Must never be 0: the shifts and XORs map 0 to itself, so every later value would be the
    // same.
    uint32_t state;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Dividing by 2^31 brings the 32-bit state to the span 0 to 2, and subtracting 1 centres
        // it on zero.
        return static_cast<float>(state) / 2147483648.0f - 1.0f;
    }
};

// Mixes into what is already there, so hits may overlap; a hit that runs past the end of the track
// is cut off, and one that starts past it adds nothing.
void add_kick(std::vector<float>& out, long at, double sr) {
    // A sine falling from 150 to 50 Hz, 150 ms decay.
    double phase = 0;
    const long len = static_cast<long>(0.4 * sr);
    for (long i = 0; i < len && at + i < static_cast<long>(out.size()); ++i) {
        const double t = static_cast<double>(i) / sr;
        const double f = 50 + 100 * std::exp(-t / 0.04);
        // The phase is summed sample by sample because the frequency moves; sin(2 * pi * f * t)
        // with a changing f would sweep at the wrong pitch.
        phase += 2 * M_PI * f / sr;
        out[static_cast<std::size_t>(at + i)] += static_cast<float>(0.8 * std::exp(-t / 0.15) * std::sin(phase));
    }
}

void add_snare(std::vector<float>& out, long at, double sr, Noise& noise) {
    const long len = static_cast<long>(0.25 * sr);
    for (long i = 0; i < len && at + i < static_cast<long>(out.size()); ++i) {
        const double t = static_cast<double>(i) / sr;
        const double body = 0.3 * std::exp(-t / 0.05) * std::sin(2 * M_PI * 190 * t);
        const double rattle = 0.35 * std::exp(-t / 0.07) * noise.next();
        out[static_cast<std::size_t>(at + i)] += static_cast<float>(body + rattle);
    }
}

void add_hat(std::vector<float>& out, long at, double sr, Noise& noise) {
    // Noise through a first difference (a crude high-pass), 25 ms decay.
    const long len = static_cast<long>(0.08 * sr);
    float previous = 0;
    for (long i = 0; i < len && at + i < static_cast<long>(out.size()); ++i) {
        const float n = noise.next();
        const double t = static_cast<double>(i) / sr;
        out[static_cast<std::size_t>(at + i)] += static_cast<float>(0.12 * std::exp(-t / 0.025) * (n - previous));
        previous = n;
    }
}

}  // namespace

DrumTrack synthesise_drums(const std::vector<Section>& sections, double sr, double swing,
                           double noise_level, uint32_t seed) {
    DrumTrack track;
    double total = 0;
    for (const Section& s : sections) total += s.seconds;
    track.samples.assign(static_cast<std::size_t>(total * sr), 0.0f);
    // A seed of 0 is replaced by 1, since the generator cannot leave the zero state.
    Noise noise{seed ? seed : 1};

    // Beats run on from section to section: a new tempo starts at the first
    // beat at or after its section's start.
    double t = 0.5;
    double section_start = 0;
    int beat_in_bar = 0;
    for (const Section& s : sections) {
        const double end = section_start + s.seconds;
        const double period = 60.0 / s.bpm;
        // The tolerance hands a beat that lands on the boundary, give or take rounding, to the
        // next section and its tempo. With 10 s at 120 BPM the last beat here is 9.5 s, and t = 10
        // opens the next section.
        for (; t < end - 1e-9; t += period) {
            const long at = std::lround(t * sr);
            track.beats_s.push_back(t);
            if (beat_in_bar % 2 == 0) add_kick(track.samples, at, sr);
            else add_snare(track.samples, at, sr, noise);
            add_hat(track.samples, at, sr, noise);
            // The off-beat hat. At 120 BPM and swing 0.2 it comes 0.5 * 0.6 = 0.3 s after the beat
            // instead of 0.25 s, late by a fifth of an eighth note.
            add_hat(track.samples, std::lround((t + period * (0.5 + 0.5 * swing)) * sr), sr, noise);
            beat_in_bar = (beat_in_bar + 1) % 4;
        }
        section_start = end;
    }
    if (noise_level > 0) {
        // Uniform noise in [-1, 1) has an RMS of 1 / sqrt(3).
        const float gain = static_cast<float>(noise_level * std::sqrt(3.0));
        for (float& v : track.samples) v += gain * noise.next();
    }
    return track;
}

}  // namespace pulsor::cli
