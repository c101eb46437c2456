// SPDX-License-Identifier: MIT
// Settings that a plain reading of the inputs would turn into out-of-bounds
// reads or writes, each run through construction, frames and at least one
// tempo decision. In an AddressSanitizer build any overrun fails the test;
// in every build the instance must keep its buffers' invariants.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/signals.h"
#include "support/unit_fixture.h"

namespace {

using pulsor::host::PulsorSettings;
using pulsor::test::record;
using pulsor::test::UnitHost;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Runs blocks of noise until `decisions` tempo decisions have been taken
// (frameRate + 1 frames for the first, frameRate more for each next one),
// at most `max_blocks` blocks.
void runDecisions(pulsor::host::Instance& instance, int vs, int decisions, long max_blocks)
{
    const Pulsor* x = record(instance);
    // With a frame rate of 10, one decision needs 11 frames and two need 21.
    const long frames_needed = static_cast<long>(x->frameRate) * decisions + 1;
    // The first frame takes a full buffer and each later one only a hop. With a buffer of 256 and
    // a hop of 128, 11 frames need 10 * 128 + 256 = 1536 samples, or 24 blocks of 64; a partial
    // block is rounded up.
    const long samples = (frames_needed - 1) * x->x_hop + x->BufSize;
    long blocks = (samples + vs - 1) / vs;
    // When this cap applies, fewer decisions than requested may be reached.
    if (blocks > max_blocks) blocks = max_blocks;
    const std::vector<float> noise = pulsor::test::white_noise(vs, 0.5f, pulsor::test::test_seed());
    pulsor::test::StdoutCapture beats;
    for (long b = 0; b < blocks; b++) {
        const float* out = instance.run_block(noise.data());
        // NaN fails both comparisons, so it is caught as well. A failed ASSERT leaves only this
        // helper; the calling test goes on.
        for (int i = 0; i < vs; i++) ASSERT_TRUE(out[i] == 0.0f || out[i] == 1.0f);
        ASSERT_GE(x->BufWritePos, 0);
        ASSERT_LT(x->BufWritePos, x->BufSize);
    }
    beats.text();
}

TEST(UnsafeConfigurations, FrameAndHopRequestsAtAnyBlockLengthStayInsideTheBuffers)
{
    const int block_lengths[] = {1, 63, 100, 257, 1000, 8192};
    const float frames[] = {-1, 0, 63, 100, 256, 1e5f, kNaN, kInf};
    const float hops[] = {0, 2000, 1e9f, -kInf};
    // The three loops build 6 * 8 * 4 = 192 instances, each with its own host.
    for (int vs : block_lengths) {
        for (float frame : frames) {
            for (float hop : hops) {
                SCOPED_TRACE("vs=" + std::to_string(vs) + " frame=" + std::to_string(frame) +
                             " hop=" + std::to_string(hop));
                UnitHost host(44100.0, vs);
                PulsorSettings settings;
                settings.frame = frame;
                settings.hop = hop;
                settings.resonators = 3;
                settings.bands = 25;
                std::string console;
                auto instance = host.create(settings, &console);
                ASSERT_TRUE(instance);
                const Pulsor* x = record(*instance);
                ASSERT_GE(x->BufSize, vs);
                ASSERT_GE(x->BufSize, 64);
                // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 96 & 95
                // is 64. Zero would pass too, which the minimum of 64 above rules out.
                ASSERT_EQ(x->BufSize & (x->BufSize - 1), 0);
                // The overlap kept from the previous frame and one whole incoming block must fit
                // together.
                ASSERT_LE(x->x_overlap + vs, x->BufSize);
                ASSERT_GE(x->frameRate, 1);
                runDecisions(*instance, vs, 1, 3000);
            }
        }
    }
}

TEST(UnsafeConfigurations, TempoCurveIsNotWrittenPastASmallBuffer)
{
    // The bank has 100 resonators, so 99 is the largest length that still cuts the curve, by a
    // single value.
    for (int samples : {1, 5, 99}) {
        SCOPED_TRACE("buffer of " + std::to_string(samples));
        UnitHost host;
        host.host().add_sound_buffer(samples);
        std::string console;
        auto instance = host.create(PulsorSettings{}, &console);  // 100 resonators
        ASSERT_TRUE(instance);
        ASSERT_EQ(record(*instance)->myListSize, samples);
        runDecisions(*instance, 64, 2, 100000);
    }
}

TEST(UnsafeConfigurations, NoSoundBufferAtAllBindsNothingAndRuns)
{
    UnitHost host;
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    ASSERT_EQ(record(*instance)->myList, nullptr);
    // Decisions are still taken here, so the publishing step is reached with no buffer bound.
    runDecisions(*instance, 64, 2, 100000);
}

TEST(UnsafeConfigurations, NonFiniteSettingsEverywhereBuildARunnableInstance)
{
    // 3e9 and -3e9 are finite but outside the range of a 32-bit int, so converting them without a
    // prior range check would be undefined.
    for (float value : {kNaN, kInf, -kInf, 3e9f, -3e9f}) {
        SCOPED_TRACE("value=" + std::to_string(value));
        UnitHost host;
        host.host().add_sound_buffer(2);
        std::array<float, 14> inputs;
        inputs.fill(value);
        std::string console;
        auto instance = host.create(inputs, &console);
        ASSERT_TRUE(instance);
        // All five values must end in the same window type, whether they are too large, too small
        // or NaN.
        EXPECT_EQ(record(*instance)->x_window, 4);
        runDecisions(*instance, 64, 2, 100000);
    }
}

}  // namespace
