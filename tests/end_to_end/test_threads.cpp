// SPDX-License-Identifier: MIT
// Eight threads, each with a host of its own, run instances of the built
// bundle of mixed frame sizes (64 ... 8192 samples), creating and destroying
// them at random while the other threads go on. All instances of the process
// share the transform cache: a table lives in the scratch block of whichever
// instance first used its size, on any thread, and is released when that
// instance ends. Each instance must pulse exactly as the same instance does
// alone on one thread, and publish the same tempo curve. In CI this runs
// under ThreadSanitizer too, where any unordered access is a report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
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
constexpr int kThreads = 8;
constexpr int kPerThread = 6;
constexpr int kCurveFrames = 200;
constexpr long kRunBlocks = static_cast<long>(3.0 * kRate_hz / kBlock);  // 3 s per thread

const host::WorldConfig kWorld{kRate_hz, kBlock};

// Thread t's instances: frame sizes from 64 to 8192, several threads using
// each size at once, with random lifetimes of at least 1 s over the run.
std::vector<Plan> make_plans(int thread, uint32_t seed)
{
    const float frames[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192};
    const float hops[] = {64, 128, 256};
    const float bands[] = {3, 1, 8};
    std::mt19937 random(seed + static_cast<uint32_t>(thread) * 7919u);
    const long min_life = static_cast<long>(1.0 * kRate_hz / kBlock);
    std::vector<Plan> plans(kPerThread);
    for (int i = 0; i < kPerThread; ++i) {
        Plan& p = plans[static_cast<size_t>(i)];
        const int pick = thread + 3 * i;
        p.settings.threshold = 0.0f;
        p.settings.frame = frames[pick % 8];
        p.settings.hop = std::min(hops[pick % 3], p.settings.frame);
        p.settings.resonators = 60.0f;
        p.settings.bands = bands[i % 3];
        p.settings.window = static_cast<float>(pick % 7);
        p.settings.bufnum = static_cast<float>(i);
        std::uniform_int_distribution<long> start(0, kRunBlocks - min_life);
        p.start_block = i < 2 ? 0 : start(random);
        std::uniform_int_distribution<long> end(p.start_block + min_life, kRunBlocks);
        p.end_block = end(random);
        p.offset = static_cast<long>(random() % 100000);
    }
    return plans;
}

struct ThreadRun {
    std::unique_ptr<host::Host> host;
    std::vector<Plan> plans;
    std::vector<Trace> traces;
    int failed_creations = 0;
};

// One thread's loop: at each block, the instances due are destroyed and
// created, then every live one runs.
void run_thread(ThreadRun& run, const std::vector<float>& source)
{
    std::vector<std::unique_ptr<host::Instance>> live(run.plans.size());
    std::string error;
    for (long block = 0; block <= kRunBlocks; ++block) {
        for (size_t i = 0; i < run.plans.size(); ++i) {
            if (run.plans[i].end_block == block && live[i]) {
                record_curve(run.traces[i], *run.host, static_cast<int>(i));
                live[i].reset();
            }
        }
        if (block == kRunBlocks) break;
        for (size_t i = 0; i < run.plans.size(); ++i) {
            const Plan& p = run.plans[i];
            if (p.start_block != block) continue;
            live[i] = run.host->create("Pulsor", p.settings.to_inputs(), error);
            run.failed_creations += live[i] ? 0 : 1;
        }
        for (size_t i = 0; i < run.plans.size(); ++i) {
            if (!live[i]) continue;
            const long age = block - run.plans[i].start_block;
            const float* out = live[i]->run_block(audio_at(source, run.plans[i].offset, age, kBlock));
            record_block(run.traces[i], out, age, kBlock);
        }
    }
}

TEST(Threads, EightThreadsOfInstancesPulseAsEachInstanceAloneOnOneThread)
{
    const uint32_t seed = test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    const std::vector<float> source = music_like(kRate_hz, 117.0, 12.0, seed);

    // Hosts are made and the bundle loaded here, before the threads start:
    // loading is not a per-block operation.
    std::vector<ThreadRun> runs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        ThreadRun& run = runs[static_cast<size_t>(t)];
        run.host = std::make_unique<host::Host>(kWorld);
        std::string error;
        ASSERT_TRUE(run.host->load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) << error;
        for (int i = 0; i < kPerThread; ++i) run.host->add_sound_buffer(kCurveFrames);
        run.plans = make_plans(t, seed);
        run.traces.resize(run.plans.size());
    }
    {
        StdoutCapture console;  // beat lines, discarded
        std::vector<std::thread> threads;
        for (ThreadRun& run : runs) threads.emplace_back(run_thread, std::ref(run), std::cref(source));
        for (std::thread& thread : threads) thread.join();
    }

    // The same instances alone, one after another on this thread.
    std::vector<std::vector<Trace>> alone(kThreads);
    {
        StdoutCapture console;
        for (int t = 0; t < kThreads; ++t) {
            for (const Plan& plan : runs[static_cast<size_t>(t)].plans) {
                alone[static_cast<size_t>(t)].push_back(run_alone(plan, kWorld, kPerThread, kCurveFrames, source));
            }
        }
    }
    long pulses = 0;
    for (int t = 0; t < kThreads; ++t) {
        ThreadRun& run = runs[static_cast<size_t>(t)];
        EXPECT_EQ(run.failed_creations, 0);
        EXPECT_EQ(run.host->live_instances(), 0u);
        EXPECT_EQ(run.host->allocator().live_blocks(), 0u);
        for (size_t i = 0; i < run.plans.size(); ++i) {
            SCOPED_TRACE("thread " + std::to_string(t) + ", instance " + std::to_string(i) + ", frame " +
                         std::to_string(static_cast<int>(run.plans[i].settings.frame)));
            const Trace& single = alone[static_cast<size_t>(t)][i];
            EXPECT_EQ(run.traces[i].pulse_blocks, single.pulse_blocks);
            EXPECT_EQ(run.traces[i].curve, single.curve);
            pulses += static_cast<long>(single.pulse_blocks.size());
        }
    }
    // The comparison means something only if the instances pulse.
    EXPECT_GT(pulses, kThreads * kPerThread * 2L);
}

}  // namespace
}  // namespace pulsor::test
