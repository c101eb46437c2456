// SPDX-License-Identifier: MIT
// A small event-based synthesiser for the benchmark audio. Each section picks
// a tempo, a drum pattern, a key and a chord loop; every note is rendered
// additively into the output with its own envelope. The point is not beauty
// but a signal with the traits trackers react to: sharp broadband onsets,
// low-frequency kicks and bass, sustained harmonic tones between them, and
// tempo changes that keep a tracker searching.
#include "music.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace pulsor::bench {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSectionSeconds = 30.0;

// xorshift32: the same noise on every platform.
class Rng {
public:
    explicit Rng(uint32_t seed) : state_(seed ? seed : 0x9e3779b9u) {}
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    float uniform() { return static_cast<float>(next() >> 8) * (2.0f / 16777216.0f) - 1.0f; }  // [-1, 1)
    bool chance(unsigned percent) { return next() % 100u < percent; }

private:
    uint32_t state_;
};

// One period of a sine, with a guard entry for linear interpolation.
class SineTable {
public:
    SineTable() : table_(kSize + 1)
    {
        for (int i = 0; i <= kSize; ++i) {
            table_[i] = static_cast<float>(std::sin(kTwoPi * i / kSize));
        }
    }
    // phase in cycles, any value >= 0
    float operator()(double phase) const
    {
        const double pos = (phase - std::floor(phase)) * kSize;
        const int i = static_cast<int>(pos);
        const float frac = static_cast<float>(pos - i);
        return table_[i] + frac * (table_[i + 1] - table_[i]);
    }

private:
    static constexpr int kSize = 4096;
    std::vector<float> table_;
};

double midi_to_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

class Synth {
public:
    Synth(std::vector<float>& out, double rate, uint32_t seed) : out_(out), rate_(rate), rng_(seed) {}

    // A falling sine sweep, 150 Hz down to 50 Hz, with a short click on top.
    void kick(int start, float amp)
    {
        const int len = span(0.35);
        double phase = 0.0;
        float env = amp;
        const float decay = per_sample_decay(0.12);
        for (int i = 0; i < len && start + i < size(); ++i) {
            const double t = i / rate_;
            phase += (50.0 + 100.0 * std::exp(-t / 0.03)) / rate_;
            const float click = i < 40 ? 0.3f * (1.0f - static_cast<float>(i) / 40.0f) : 0.0f;
            out_[start + i] += env * (sine_(phase) + click);
            env *= decay;
        }
    }

    // Noise with a gentle high-pass, plus a 190 Hz body.
    void snare(int start, float amp)
    {
        const int len = span(0.2);
        float env_noise = amp;
        float env_tone = 0.6f * amp;
        const float dn = per_sample_decay(0.05);
        const float dt = per_sample_decay(0.04);
        float prev = 0.0f;
        for (int i = 0; i < len && start + i < size(); ++i) {
            const float n = rng_.uniform();
            const float hp = n - 0.7f * prev;
            prev = n;
            out_[start + i] += env_noise * 0.6f * hp + env_tone * sine_(190.0 * i / rate_);
            env_noise *= dn;
            env_tone *= dt;
        }
    }

    // Differenced noise: bright, short (closed) or int (open).
    void hat(int start, float amp, bool open)
    {
        const double tau = open ? 0.08 : 0.015;
        const int len = span(tau * 6.0);
        float env = amp;
        const float d = per_sample_decay(tau);
        float prev = 0.0f;
        for (int i = 0; i < len && start + i < size(); ++i) {
            const float n = rng_.uniform();
            out_[start + i] += env * 0.5f * (n - prev);
            prev = n;
            env *= d;
        }
    }

    // Five harmonics with falling weights through a one-pole low-pass.
    void bass(int start, int len, int note, float amp)
    {
        const double f = midi_to_hz(note);
        const int attack = span(0.005);
        const float d = per_sample_decay(0.4);
        float env = amp;
        float lp = 0.0f;
        for (int i = 0; i < len && start + i < size(); ++i) {
            const double phase = f * i / rate_;
            float s = 0.0f;
            for (int h = 1; h <= 5; ++h) {
                s += sine_(phase * h) / static_cast<float>(h);
            }
            lp += 0.25f * (s - lp);
            const float a = i < attack ? static_cast<float>(i) / static_cast<float>(attack) : 1.0f;
            const float release = len - i < attack ? static_cast<float>(len - i) / static_cast<float>(attack) : 1.0f;
            out_[start + i] += env * a * release * lp;
            env *= d;
        }
    }

    // A chord of detuned sine pairs with a slow attack and release.
    void pad(int start, int len, const int* notes, int count, float amp)
    {
        const int ramp = span(0.08);
        for (int k = 0; k < count; ++k) {
            const double f = midi_to_hz(notes[k]);
            for (int i = 0; i < len && start + i < size(); ++i) {
                const double t = i / rate_;
                const float a = std::min({1.0f, static_cast<float>(i) / static_cast<float>(ramp),
                                          static_cast<float>(len - i) / static_cast<float>(ramp)});
                out_[start + i] += amp * a * 0.5f * (sine_(f * t) + sine_(f * 1.003 * t));
            }
        }
    }

    // A plucked string: a noise burst circulating in a damped delay line.
    void pluck(int start, int note, float amp)
    {
        const int period = std::max(2, static_cast<int>(std::lround(rate_ / midi_to_hz(note))));
        std::vector<float> line(period);
        for (float& v : line) {
            v = rng_.uniform();
        }
        const int len = span(0.6);
        int pos = 0;
        for (int i = 0; i < len && start + i < size(); ++i) {
            const int nxt = pos + 1 == period ? 0 : pos + 1;
            const float v = line[pos];
            line[pos] = 0.498f * (v + line[nxt]);
            pos = nxt;
            out_[start + i] += amp * v;
        }
    }

    Rng& rng() { return rng_; }
    int size() const { return static_cast<int>(out_.size()); }
    int span(double seconds) const { return static_cast<int>(seconds * rate_); }

private:
    float per_sample_decay(double tau_s) const { return static_cast<float>(std::exp(-1.0 / (tau_s * rate_))); }

    std::vector<float>& out_;
    double rate_;
    Rng rng_;
    SineTable sine_;
};

// Sixteen steps per bar; bit i set means a hit on step i.
struct DrumPattern {
    unsigned kick;
    unsigned snare;
    unsigned hat;
    unsigned open_hat;
};

constexpr DrumPattern kPatterns[] = {
    {0x1111u, 0x1010u, 0x5555u, 0x0000u},  // four on the floor, backbeat, eighth hats
    {0x0505u, 0x1010u, 0xffffu, 0x0000u},  // rock with sixteenth hats
    {0x2481u, 0x1010u, 0x5555u, 0x4040u},  // syncopated kick, open hats on the offbeat
    {0x0121u, 0x9010u, 0x5555u, 0x0000u},  // half-time feel with a ghost snare
};

constexpr double kTempi[] = {120, 96, 132, 110, 140, 88, 124, 104, 150, 116, 84, 128};

// Chord loops in scale degrees from the key's root (semitones, triads).
constexpr int kLoops[][4][3] = {
    {{0, 4, 7}, {7, 11, 14}, {9, 12, 16}, {5, 9, 12}},
    {{9, 12, 16}, {5, 9, 12}, {0, 4, 7}, {7, 11, 14}},
    {{0, 3, 7}, {8, 12, 15}, {3, 7, 10}, {10, 14, 17}},
};

void render_section(Synth& synth, int start, int end, double bpm, int index)
{
    Rng& rng = synth.rng();
    const DrumPattern& drums = kPatterns[index % 4];
    const auto& loop = kLoops[index % 3];
    const int key = 45 + static_cast<int>(rng.next() % 7u);  // A2 .. D#3
    const double step_s = 60.0 / bpm / 4.0;
    static const int kPentatonic[] = {0, 2, 4, 7, 9, 12, 14, 16};

    for (int bar = 0;; ++bar) {
        const int bar_start = start + synth.span(bar * 16 * step_s);
        if (bar_start >= end) {
            break;
        }
        const int* chord = loop[bar % 4];
        const int bar_len = synth.span(16 * step_s);
        int pad_notes[3];
        for (int k = 0; k < 3; ++k) {
            pad_notes[k] = key + 12 + chord[k];
        }
        synth.pad(bar_start, std::min(bar_len, end - bar_start), pad_notes, 3, 0.025f);

        for (int step = 0; step < 16; ++step) {
            const int at = bar_start + synth.span(step * step_s);
            if (at >= end) {
                break;
            }
            const unsigned bit = 1u << step;
            // A little humanising: hits land up to 2 ms late.
            const int jitter = static_cast<int>(rng.next() % 88u);
            if (drums.kick & bit) {
                synth.kick(at, 0.55f);
            }
            if (drums.snare & bit) {
                synth.snare(at + jitter, step % 4 == 0 ? 0.4f : 0.12f);
            }
            if (drums.open_hat & bit) {
                synth.hat(at + jitter, 0.12f, true);
            } else if (drums.hat & bit) {
                synth.hat(at + jitter, step % 4 == 0 ? 0.1f : 0.06f, false);
            }
            if (step % 4 == 0 || (step % 4 == 3 && rng.chance(30))) {
                const int octave = rng.chance(25) ? 12 : 0;
                synth.bass(at, synth.span(step_s * (step % 4 == 0 ? 3.0 : 1.0)),
                           key - 12 + chord[0] + octave, 0.3f);
            }
            if (step % 2 == 0 && rng.chance(45)) {
                synth.pluck(at, key + 24 + kPentatonic[rng.next() % 8u], 0.18f);
            }
        }
    }
}

}  // namespace

std::vector<float> render_music(double seconds, double sample_rate_hz, uint32_t seed)
{
    std::vector<float> out(static_cast<size_t>(seconds * sample_rate_hz), 0.0f);
    Synth synth(out, sample_rate_hz, seed);
    const int section_len = synth.span(kSectionSeconds);
    const int num_tempi = static_cast<int>(sizeof kTempi / sizeof kTempi[0]);
    for (int s = 0; static_cast<int>(s) * section_len < synth.size(); ++s) {
        const int start = s * section_len;
        render_section(synth, start, std::min(start + section_len, synth.size()), kTempi[s % num_tempi], s);
    }
    // A soft limiter keeps the summed voices below full scale.
    for (float& v : out) {
        v = std::tanh(v);
    }
    return out;
}

double bench_audio_seconds()
{
    if (const char* env = std::getenv("PULSOR_BENCH_SECONDS")) {
        const double s = std::atof(env);
        if (s > 0.0) {
            return s;
        }
    }
    return 600.0;
}

const std::vector<float>& bench_audio()
{
    static const std::vector<float> audio = render_music(bench_audio_seconds(), kBenchSampleRate);
    return audio;
}

}  // namespace pulsor::bench
