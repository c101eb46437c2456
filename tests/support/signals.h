// SPDX-License-Identifier: MIT
// Deterministic test signals: click and drum-like tracks at a tempo, silence,
// noise and a minute-long music-like mix. Everything is generated from a seed
// by a fixed integer generator, so a signal is the same on every platform and
// every run; nothing is read from disk.
#ifndef SUPPORT_SIGNALS_H
#define SUPPORT_SIGNALS_H

#include <cstdint>
#include <string>
#include <vector>

namespace pulsor::test {

// The default seed of every generated signal. PULSOR_TEST_SEED in the
// environment overrides it; tests print the seed they used on failure.
constexpr uint32_t kDefaultSeed = 20261222u;
uint32_t test_seed();

// A small, fully specified generator (xorshift32), so that noise does not
// depend on the standard library's distributions.
class Noise {
public:
    explicit Noise(uint32_t seed);
    uint32_t next_u32();
    float next_uniform();  // in [-1, 1)

private:
    uint32_t state_;
};

// num_samples zeros.
std::vector<float> silence(long num_samples);

// White noise, uniform in [-amplitude, amplitude).
std::vector<float> white_noise(long num_samples, float amplitude, uint32_t seed);

// One broadband click on every beat: a 10 ms noise burst with a 2 ms decay,
// peak amplitude 0.8. The first beat falls at sample 0.
std::vector<float> click_track(double sample_rate_hz, double bpm, double seconds, uint32_t seed);

// A drum-like bar pattern: a kick (a falling sine sweep) on every beat, a
// noise snare on beats 2 and 4, a short hi-hat on every eighth note. Peaks
// stay below 1.
std::vector<float> drum_track(double sample_rate_hz, double bpm, double seconds, uint32_t seed);

// The drum pattern under a bass line and a chord pad that change every bar,
// at a level that leaves headroom: audio that looks like music to the
// tracker's front end (onsets in every band, sustained tones between them).
std::vector<float> music_like(double sample_rate_hz, double bpm, double seconds, uint32_t seed);

// A steady sum of sines, each (frequency in Hz, peak amplitude), all starting
// at phase 0: a tone, a chord, mains hum with its harmonics.
struct Partial {
    double hz;
    double amplitude;
};
std::vector<float> steady_tone(double sample_rate_hz, double seconds, const std::vector<Partial>& partials);

// A white-noise burst every period_s from sample 0, peak `amplitude`, decaying
// by e every decay_s and running into the next burst.
std::vector<float> decaying_noise_bursts(double sample_rate_hz, double seconds, double period_s,
                                         double decay_s, float amplitude, uint32_t seed);

// Beat period in frames of `hop_samples`, at a tempo in BPM.
double bpm_to_period_frames(double bpm, double sample_rate_hz, int hop_samples);

}  // namespace pulsor::test

#endif  // SUPPORT_SIGNALS_H
