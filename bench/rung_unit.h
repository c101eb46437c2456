// SPDX-License-Identifier: MIT
// A Pulsor instance for benchmarks that time the unit's stages directly: the
// statically linked unit registered with a host world (44100 Hz, 64-sample
// blocks, one sound buffer for the tempo curve), built from the given
// settings, whose delay lines have then rung with the first 20 s of the
// benchmark music, so that they hold realistic values rather than zeros.
#ifndef BENCH_RUNG_UNIT_H
#define BENCH_RUNG_UNIT_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "music.h"
#include "plugins/Pulsor/Pulsor.h"

namespace pulsor::bench {

class RungUnit {
public:
    static constexpr int kBlockSamples = 64;
    static constexpr double kRingSeconds = 20.0;

    explicit RungUnit(const host::PulsorSettings& settings)
        : host_(host::WorldConfig{kBenchSampleRate, kBlockSamples})
    {
        host_.register_units(&load);
        host_.add_sound_buffer(512);
        instance_ = host_.create("Pulsor", settings.to_inputs(), error_);
        if (!instance_) {
            return;
        }
        const std::vector<float>& audio = bench_audio();
        const std::size_t ring =
            std::min(audio.size(), static_cast<std::size_t>(kRingSeconds * kBenchSampleRate));
        for (std::size_t i = 0; i + kBlockSamples <= ring; i += kBlockSamples) {
            instance_->run_block(audio.data() + i);
            samples_used_ = i + kBlockSamples;
        }
    }

    // Null if construction failed; error() then says why.
    Pulsor* record() { return instance_ ? static_cast<Pulsor*>(instance_->unit()) : nullptr; }
    const std::string& error() const { return error_; }

    // Audio samples consumed while ringing.
    std::size_t samples_used() const { return samples_used_; }

    // Bands x the sum of the delays: the bank's element count.
    long elements()
    {
        long n = 0;
        Pulsor* x = record();
        for (int b = 0; x != nullptr && b < x->numBarkBands; ++b) {
            for (int r = 0; r < x->numReson; ++r) {
                n += x->comb[b][r].delay;
            }
        }
        return n;
    }

private:
    host::Host host_;
    std::unique_ptr<host::Instance> instance_;
    std::string error_;
    std::size_t samples_used_ = 0;
};

}  // namespace pulsor::bench

#endif  // BENCH_RUNG_UNIT_H
