// SPDX-License-Identifier: MIT
// What the many-instance tests compare: an instance's pulses (in blocks from
// its creation) and its tempo curve when it ended, and the same instance run
// alone in a fresh host. The audio of an instance is its own stretch of one
// shared source signal, so that instances differ.
#ifndef TESTS_END_TO_END_INSTANCE_TRACE_H
#define TESTS_END_TO_END_INSTANCE_TRACE_H

#include <cstdint>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"

namespace pulsor::test {

// One instance's settings and life, in blocks of the host it runs in.
struct Plan {
    host::PulsorSettings settings;  // bufnum: the host's tempo-curve buffer for it
    long start_block;  // created before this block runs
    long end_block;    // destroyed before this block runs
    long offset;       // where in the source signal its audio begins
};

struct Trace {
    std::vector<long> pulse_blocks;
    std::vector<float> curve;
};

// The block_length samples of input for block `age` of an instance whose
// audio begins at `offset`.
const float* audio_at(const std::vector<float>& source, long offset, long age, int block_length);

// Notes a pulse when the block's last output sample is one.
void record_block(Trace& trace, const float* out, long age, int block_length);

// Copies the tempo curve that buffer `index` holds.
void record_curve(Trace& trace, const host::Host& host, int index);

// Runs `plan` on its own in a fresh host of `world` with `buffers` curve
// buffers of `curve_frames` floats, for as many blocks as it lived. Failures
// are reported through the test framework.
Trace run_alone(const Plan& plan, const host::WorldConfig& world, int buffers, int curve_frames,
                const std::vector<float>& source);

}  // namespace pulsor::test

#endif  // TESTS_END_TO_END_INSTANCE_TRACE_H
