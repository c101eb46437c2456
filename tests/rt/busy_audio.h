// SPDX-License-Identifier: MIT
// The busy signal of the real-time checks: music-like audio with a second of
// full-scale white noise a third of the way in and a burst of NaN and
// infinities half way, so that every branch of the analysis runs.
#ifndef RT_BUSY_AUDIO_H
#define RT_BUSY_AUDIO_H

#include <cstdint>
#include <limits>
#include <vector>

#include "support/signals.h"

namespace pulsor::rt {

inline std::vector<float> busy_audio(double sample_rate_hz, double seconds, uint32_t seed)
{
    std::vector<float> audio = test::music_like(sample_rate_hz, 121.0, seconds, seed);
    const std::vector<float> noise =
        test::white_noise(static_cast<long>(sample_rate_hz), 1.0f, seed + 1);
    const std::size_t noise_at = audio.size() / 3;
    for (std::size_t i = 0; i < noise.size() && noise_at + i < audio.size(); ++i) {
        audio[noise_at + i] = noise[i];
    }
    const float kinds[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    const std::size_t burst_at = audio.size() / 2;
    for (std::size_t i = 0; i < 4096 && burst_at + i < audio.size(); ++i) {
        audio[burst_at + i] = kinds[i % 3];
    }
    return audio;
}

}  // namespace pulsor::rt

#endif  // RT_BUSY_AUDIO_H
