// SPDX-License-Identifier: MIT
// The benchmarks' audio: a long, music-like mix rendered in memory at bench
// time, so that every tracker in one run hears exactly the same samples and no
// audio file is kept in the repository.
#ifndef BENCH_MUSIC_H
#define BENCH_MUSIC_H

#include <cstdint>
#include <vector>

namespace pulsor::bench {

// A mono mix of drums (kick, snare, hi-hat), a bass line, chord pads and a
// plucked lead, in sections of 30 s, each at its own tempo between 84 and
// 150 BPM with its own drum pattern. Peak level stays below 1. The same seed
// gives the same samples on every machine (integer noise generator, no
// library distributions).
std::vector<float> render_music(double seconds, double sample_rate_hz, uint32_t seed = 1);

// Length of the benchmark audio in seconds: PULSOR_BENCH_SECONDS from the
// environment if it holds a positive number, otherwise 600 (ten minutes).
double bench_audio_seconds();

// The benchmark audio at 44100 Hz, rendered on first use and kept for the
// life of the process.
const std::vector<float>& bench_audio();
constexpr double kBenchSampleRate = 44100.0;

}  // namespace pulsor::bench

#endif  // BENCH_MUSIC_H
