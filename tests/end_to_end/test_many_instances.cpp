// SPDX-License-Identifier: MIT
// 64 instances of the built bundle in one host, of mixed frame sizes, banks
// and settings, created and destroyed in a shuffled order while the others
// keep running. Each one must pulse exactly as the same instance does when
// it runs alone, and publish the same tempo curve. The instances share the
// bundle's process-wide twiddle cache, whose tables live in the scratch
// block of whichever instance first used a size; an instance that went on
// using a table after its owner was destroyed would read freed memory (a
// report under AddressSanitizer, different pulses without it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "instance_trace.h"
#include "support/signals.h"
#include "support/stdout_capture.h"

namespace pulsor::test {
namespace {

constexpr double kRate_hz = 44100.0;
constexpr int kBlock = 64;
constexpr int kInstances = 64;
constexpr int kCurveFrames = 300;
constexpr long kRunBlocks = static_cast<long>(8.0 * kRate_hz / kBlock);  // 8 s

// Settings cycle through frame sizes 128..8192 (so several instances share
// each transform size), hops, banks and windows; lifetimes are drawn so that
// creations and destructions interleave over the whole run, each instance
// living at least 2.5 s.
std::vector<Plan> make_plans(uint32_t seed)
{
    const float frames[] = {128, 256, 512, 1024, 2048, 4096, 8192};
    const float hops[] = {64, 128, 256, 512, 100};
    const float resonators[] = {100, 30, 300, 60};
    const float bands[] = {3, 1, 8, 12};
    std::mt19937 random(seed);
    const long min_life = static_cast<long>(2.5 * kRate_hz / kBlock);
    std::vector<Plan> plans(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        Plan& p = plans[static_cast<size_t>(i)];
        p.settings.threshold = 0.0f;
        p.settings.frame = frames[i % 7];
        p.settings.hop = std::min(hops[i % 5], p.settings.frame);
        p.settings.resonators = resonators[i % 4];
        p.settings.bands = bands[(i / 4) % 4];
        p.settings.window = static_cast<float>(i % 7);
        p.settings.tempo_lock = (i % 3 == 0) ? 0.5f : 1.0f;
        p.settings.bufnum = static_cast<float>(i);
        std::uniform_int_distribution<long> start(0, kRunBlocks - min_life);
        p.start_block = i < 8 ? 0 : start(random);
        std::uniform_int_distribution<long> end(p.start_block + min_life, kRunBlocks);
        p.end_block = end(random);
        p.offset = static_cast<long>(random() % 100000);
    }
    return plans;
}

TEST(ManyInstances, ShuffledLifetimesPulseAsEachInstanceAlone)
{
    const uint32_t seed = test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    const std::vector<Plan> plans = make_plans(seed);
    const std::vector<float> source = music_like(kRate_hz, 117.0, 20.0, seed);

    host::Host host(host::WorldConfig{kRate_hz, kBlock});
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) << error;
    for (int i = 0; i < kInstances; ++i) host.add_sound_buffer(kCurveFrames);

    // Creations and destructions due at the same block happen in a shuffled
    // order; the live instances run in the order they were created.
    std::vector<int> order(kInstances);
    for (int i = 0; i < kInstances; ++i) order[static_cast<size_t>(i)] = i;
    std::mt19937 random(seed + 1);
    std::shuffle(order.begin(), order.end(), random);

    std::vector<std::unique_ptr<host::Instance>> live(kInstances);
    std::vector<int> running;  // indices in creation order
    std::vector<Trace> shared(kInstances);
    long most_live = 0;
    int failed_creations = 0;
    {
        StdoutCapture console;  // reports and beat lines, discarded
        for (long block = 0; block <= kRunBlocks; ++block) {
            for (int i : order) {
                const Plan& p = plans[static_cast<size_t>(i)];
                if (p.end_block == block && live[static_cast<size_t>(i)]) {
                    record_curve(shared[static_cast<size_t>(i)], host, i);
                    live[static_cast<size_t>(i)].reset();
                    running.erase(std::find(running.begin(), running.end(), i));
                }
            }
            if (block == kRunBlocks) break;
            for (int i : order) {
                const Plan& p = plans[static_cast<size_t>(i)];
                if (p.start_block != block) continue;
                live[static_cast<size_t>(i)] = host.create("Pulsor", p.settings.to_inputs(), error);
                if (!live[static_cast<size_t>(i)]) {
                    ++failed_creations;
                    continue;
                }
                running.push_back(i);
            }
            most_live = std::max(most_live, static_cast<long>(running.size()));
            for (int i : running) {
                const Plan& p = plans[static_cast<size_t>(i)];
                const long age = block - p.start_block;
                const float* out =
                    live[static_cast<size_t>(i)]->run_block(audio_at(source, p.offset, age, kBlock));
                record_block(shared[static_cast<size_t>(i)], out, age, kBlock);
            }
        }
    }
    ASSERT_EQ(failed_creations, 0) << error;
    EXPECT_EQ(running.size(), 0u);
    EXPECT_EQ(host.live_instances(), 0u);
    EXPECT_EQ(host.allocator().live_blocks(), 0u);
    EXPECT_TRUE(host.allocator().errors().empty());
    std::printf("most instances live at once: %ld\n", most_live);
    EXPECT_GE(most_live, kInstances / 4);

    long pulses = 0;
    StdoutCapture console;
    std::vector<Trace> alone;
    for (int i = 0; i < kInstances; ++i) {
        alone.push_back(run_alone(plans[static_cast<size_t>(i)], host::WorldConfig{kRate_hz, kBlock}, kInstances,
                                  kCurveFrames, source));
    }
    console.text();
    for (int i = 0; i < kInstances; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i));
        EXPECT_EQ(shared[static_cast<size_t>(i)].pulse_blocks, alone[static_cast<size_t>(i)].pulse_blocks);
        EXPECT_EQ(shared[static_cast<size_t>(i)].curve, alone[static_cast<size_t>(i)].curve);
        pulses += static_cast<long>(alone[static_cast<size_t>(i)].pulse_blocks.size());
    }
    // The comparison means something only if the instances pulse.
    EXPECT_GT(pulses, kInstances * 3L);
}

}  // namespace
}  // namespace pulsor::test
