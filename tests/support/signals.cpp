// SPDX-License-Identifier: MIT
#include "support/signals.h"

#include <cmath>
#include <cstdlib>

namespace pulsor::test {

namespace {

// Builds test audio by adding short decaying bursts, or continuous sines, into a float buffer
// sized from the duration. The track builders turn beat numbers into start samples and let the
// burst helpers mix there, so overlapping sounds sum. All noise within one signal comes from a
// single generator passed by reference, which makes the order of the bursts part of the signal:
// reordering them changes the samples for a given seed.
constexpr double kPi = 3.14159265358979323846;

// Rounds from the beat number instead of adding up a rounded period, so the error stays within
// half a sample. At 44100 Hz and 130 BPM beat 10 starts at 203538, while ten rounded periods of
// 20354 would give 203540.
long beat_start(double beat, double sample_rate_hz, double bpm)
{
    return std::lround(beat * 60.0 * sample_rate_hz / bpm);
}

// Adds `burst` (a function of the time since its start, in seconds) into
// `out` from sample `start` for `length_s` seconds.
template <typename Burst>
void add_burst(std::vector<float>& out, long start, double length_s, double sample_rate_hz,
               Burst burst)
{
    const long length = std::lround(length_s * sample_rate_hz);
    // A burst that runs past the end of the buffer is cut off there. The function is called once
    // per written sample in rising order, which bursts that keep state rely on.
    for (long i = 0; i < length && start + i < static_cast<long>(out.size()); ++i) {
        const double t = static_cast<double>(i) / sample_rate_hz;
        out[start + i] += static_cast<float>(burst(t));
    }
}

void add_kick(std::vector<float>& out, long start, double sample_rate_hz, double gain)
{
    // A sine falling from 120 Hz to 50 Hz with a 60 ms decay; the phase is
    // the integral of the falling frequency.
    add_burst(out, start, 0.25, sample_rate_hz, [gain](double t) {
        // The derivative of the bracket is 50 + 70 * exp(-t / 0.03), the frequency in Hz: 120 at
        // the start and about 76 after 30 ms.
        const double phase = 2.0 * kPi * (50.0 * t + 70.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
        return gain * std::exp(-t / 0.06) * std::sin(phase);
    });
}

void add_noise_burst(std::vector<float>& out, long start, double sample_rate_hz, double gain,
                     double decay_s, double length_s, bool bright, Noise& noise)
{
    // Starts afresh for each burst, so the first bright sample is half the first noise value.
    float previous = 0.0f;
    add_burst(out, start, length_s, sample_rate_hz, [&](double t) {
        const float white = noise.next_uniform();
        // A first difference tilts the noise toward high frequencies.
        const float sample = bright ? 0.5f * (white - previous) : white;
        previous = white;
        return gain * std::exp(-t / decay_s) * sample;
    });
}

}  // namespace

uint32_t test_seed()
{
    const char* text = std::getenv("PULSOR_TEST_SEED");
    // An empty variable counts as unset.
    if (text == nullptr || *text == '\0') {
        return kDefaultSeed;
    }
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Text that is not a number
    // gives 0, which Noise replaces with its own constant.
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

// A zero state would stay zero through every shift and xor, so seed 0 is replaced.
Noise::Noise(uint32_t seed) : state_(seed == 0 ? 0x9e3779b9u : seed) {}

uint32_t Noise::next_u32()
{
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}

float Noise::next_uniform()
{
    // The top 24 bits give every float in [0, 1) a step of 2^-24, exactly.
    const float unit = static_cast<float>(next_u32() >> 8) * (1.0f / 16777216.0f);
    // The lowest result is exactly -1 and the highest is 1 - 2^-23; a unit of 0.5 gives 0.
    return 2.0f * unit - 1.0f;
}

std::vector<float> silence(long num_samples)
{
    return std::vector<float>(static_cast<size_t>(num_samples), 0.0f);
}

std::vector<float> white_noise(long num_samples, float amplitude, uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> out(static_cast<size_t>(num_samples));
    for (float& sample : out) {
        sample = amplitude * noise.next_uniform();
    }
    return out;
}

std::vector<float> click_track(double sample_rate_hz, double bpm, double seconds, uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> out(static_cast<size_t>(std::lround(seconds * sample_rate_hz)), 0.0f);
    // The tempo must be positive, since the loop ends only when a start reaches the end of the
    // buffer.
    for (long beat = 0;; ++beat) {
        const long start = beat_start(static_cast<double>(beat), sample_rate_hz, bpm);
        if (start >= static_cast<long>(out.size())) {
            break;
        }
        add_noise_burst(out, start, sample_rate_hz, 0.8, 0.002, 0.010, false, noise);
    }
    return out;
}

std::vector<float> drum_track(double sample_rate_hz, double bpm, double seconds, uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> out(static_cast<size_t>(std::lround(seconds * sample_rate_hz)), 0.0f);
    for (long eighth = 0;; ++eighth) {
        const long start = beat_start(0.5 * static_cast<double>(eighth), sample_rate_hz, bpm);
        if (start >= static_cast<long>(out.size())) {
            break;
        }
        // Even eighths are the beats. Eighths 2 and 6 of a bar, its second and fourth beats, also
        // get the snare; there the three gains add up to 0.92.
        if (eighth % 2 == 0) {
            add_kick(out, start, sample_rate_hz, 0.5);
            if (eighth % 4 == 2) {
                add_noise_burst(out, start, sample_rate_hz, 0.3, 0.04, 0.15, false, noise);
            }
        }
        add_noise_burst(out, start, sample_rate_hz, 0.12, 0.01, 0.04, true, noise);
    }
    return out;
}

std::vector<float> music_like(double sample_rate_hz, double bpm, double seconds, uint32_t seed)
{
    std::vector<float> out = drum_track(sample_rate_hz, bpm, seconds, seed);

    // Four bars of chords (root, third, fifth as MIDI notes) and their bass
    // notes, repeated; each bar is four beats.
    static const int kChords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    const double bar_s = 4.0 * 60.0 / bpm;
    // Note 69 is 440 Hz and 12 notes make an octave, so note 57 gives 220 Hz.
    const auto midi_hz = [](int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); };
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / sample_rate_hz;
        const int bar = static_cast<int>(t / bar_s);
        const double in_bar = t - bar * bar_s;
        const int* chord = kChords[bar % 4];
        double pad = 0.0;
        for (int k = 0; k < 3; ++k) {
            // The sines run on the time since the track's start, not since the bar's, so a note
            // shared by two neighbouring chords continues without a phase jump.
            pad += std::sin(2.0 * kPi * midi_hz(chord[k]) * t);
        }
        // The bass restarts on every beat with a soft attack and a decay.
        const double beat_s = 60.0 / bpm;
        const double in_beat = std::fmod(in_bar, beat_s);
        // The attack factor is zero at the beat, so the restart does not begin with a step. Only
        // the envelope restarts; the oscillator below keeps running on t.
        const double bass_env = (1.0 - std::exp(-in_beat / 0.005)) * std::exp(-in_beat / 0.25);
        // 24 notes down is two octaves: root 57 becomes 33, which is 55 Hz.
        const double bass = bass_env * std::sin(2.0 * kPi * midi_hz(chord[0] - 24) * t);
        // The pad adds at most 0.15 and the bass at most 0.2 to the drums.
        out[i] += static_cast<float>(0.05 * pad + 0.2 * bass);
    }
    return out;
}

std::vector<float> steady_tone(double sample_rate_hz, double seconds, const std::vector<Partial>& partials)
{
    std::vector<float> out(static_cast<size_t>(std::lround(seconds * sample_rate_hz)));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / sample_rate_hz;
        double v = 0.0;
        for (const Partial& p : partials) {
            v += p.amplitude * std::sin(2.0 * kPi * p.hz * t);
        }
        out[i] = static_cast<float>(v);
    }
    return out;
}

std::vector<float> decaying_noise_bursts(double sample_rate_hz, double seconds, double period_s,
                                         double decay_s, float amplitude, uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> out(static_cast<size_t>(std::lround(seconds * sample_rate_hz)), 0.0f);
    // Must round to at least one sample, or the loop below would not advance.
    const long period = std::lround(period_s * sample_rate_hz);
    for (long start = 0; start < static_cast<long>(out.size()); start += period) {
        add_noise_burst(out, start, sample_rate_hz, amplitude, decay_s, period_s, false, noise);
    }
    return out;
}

double bpm_to_period_frames(double bpm, double sample_rate_hz, int hop_samples)
{
    // For example, 120 BPM at 44100 Hz with a hop of 128 gives about 172.27 frames; the result is
    // not rounded.
    return 60.0 * sample_rate_hz / bpm / hop_samples;
}

}  // namespace pulsor::test
