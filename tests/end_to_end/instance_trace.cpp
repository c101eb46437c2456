// SPDX-License-Identifier: MIT
#include "instance_trace.h"

#include <gtest/gtest.h>

#include <string>

namespace pulsor::test {

// Replays one planned instance by itself and gathers its trace for comparison. run_alone feeds the
// instance blocks from audio_at, hands each output to record_block, and takes the curve once,
// after the last block.
const float* audio_at(const std::vector<float>& source, long offset, long age, int block_length)
{
    const long span = static_cast<long>(source.size()) - block_length;
    // Wrapping within span keeps the whole block inside source, which must be longer than one
    // block. With 1000 samples and blocks of 64, offset 900 at age 1 gives 964 % 936 = 28.
    return source.data() + (offset + age * block_length) % span;
}

void record_block(Trace& trace, const float* out, long age, int block_length)
{
    if (out[block_length - 1] == 1.0f) trace.pulse_blocks.push_back(age);
}

void record_curve(Trace& trace, const host::Host& host, int index)
{
    const SndBuf& buffer = host.sound_buffer(static_cast<uint32_t>(index));
    trace.curve.assign(buffer.data, buffer.data + buffer.samples);
}

Trace run_alone(const Plan& plan, const host::WorldConfig& world, int buffers, int curve_frames,
                const std::vector<float>& source)
{
    host::Host host(world);
    std::string error;
    Trace trace;
    if (!host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) {
        ADD_FAILURE() << error;
        return trace;
    }
    // bufnum is an index into these, so there must be more buffers than its value.
    for (int i = 0; i < buffers; ++i) host.add_sound_buffer(curve_frames);
    auto instance = host.create("Pulsor", plan.settings.to_inputs(), error);
    if (!instance) {
        ADD_FAILURE() << error;
        return trace;
    }
    const int block = world.block_length;
    for (long age = 0; age < plan.end_block - plan.start_block; ++age) {
        record_block(trace, instance->run_block(audio_at(source, plan.offset, age, block)), age, block);
    }
    // The trace needs its own copy, as the host ends with this function.
    record_curve(trace, host, static_cast<int>(plan.settings.bufnum));
    return trace;
}

}  // namespace pulsor::test
