// SPDX-License-Identifier: MIT
// The plug-ins as multi-threaded hosts run them: LV2 instances whose run()
// is called on a thread each, as hosts that process tracks on several DSP
// threads do, and two Vamp instances processing on two threads, as hosts that
// run each transform on its own thread do. Instances of one frame size share
// a transform table, whichever thread built it. Each instance's results must
// equal the same instance's alone. Built without the heap and lock traps, so
// that it can run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adapter_support.h"
#include "host/pulsor_settings.h"
#include "support/signals.h"
#include "support/stdout_capture.h"

#ifdef PULSOR_LV2_BUNDLE_DIR
#include "lv2_host.h"
#endif
#ifdef PULSOR_VAMP_LIBRARY
#include "vamp_run.h"
#endif

namespace pulsor::test {
namespace {

// Settings of instance i: frame sizes 512 ... 4096, two instances of each.
host::PulsorSettings settings_for(int i) {
    host::PulsorSettings s = tool_defaults();
    const float frames[] = {1024, 2048, 512, 4096};
    s.frame = frames[i % 4];
    s.hop = i % 2 == 0 ? 128.0f : 256.0f;
    s.bands = static_cast<float>(1 + (i % 5));
    s.threshold = 0.5f;
    return s;
}

std::vector<float> audio_for(int i, double rate) {
    return music_like(rate, 90.0 + 7.0 * i, 6.0, test_seed() + static_cast<uint32_t>(i));
}

// Host buffer lengths 1 ... 1200, drawn from a seed of the instance's own.
std::vector<uint32_t> buffer_lengths(int i) {
    std::mt19937 random(test_seed() * 13u + static_cast<uint32_t>(i));
    std::uniform_int_distribution<uint32_t> length(1, 1200);
    std::vector<uint32_t> lengths(97);
    for (uint32_t& n : lengths) n = length(random);
    return lengths;
}

#ifdef PULSOR_LV2_BUNDLE_DIR
struct Lv2Result {
    std::vector<float> pulses;
    float tempo = 0.0f;
    float strength = 0.0f;
};

TEST(AdapterThreads, Lv2InstancesRunOnEightThreadsEqualEachAlone) {
    constexpr int kInstances = 8;
    std::vector<Lv2Result> alone(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        Lv2Host plugin;
        ASSERT_TRUE(plugin.instantiated());
        plugin.set(settings_for(i));
        plugin.activate();
        alone[static_cast<size_t>(i)].pulses = plugin.process(audio_for(i, kLv2Rate), buffer_lengths(i));
        alone[static_cast<size_t>(i)].tempo = plugin.tempo();
        alone[static_cast<size_t>(i)].strength = plugin.strength();
    }

    // Instantiated and activated here; only run() goes to the threads.
    std::vector<std::unique_ptr<Lv2Host>> plugins;
    for (int i = 0; i < kInstances; ++i) {
        plugins.push_back(std::make_unique<Lv2Host>());
        ASSERT_TRUE(plugins.back()->instantiated());
        plugins.back()->set(settings_for(i));
        plugins.back()->activate();
        plugins.back()->set_capture(false);
    }
    std::vector<Lv2Result> threaded(kInstances);
    {
        StdoutCapture console;
        std::vector<std::thread> threads;
        for (int i = 0; i < kInstances; ++i) {
            threads.emplace_back([&, i] {
                Lv2Result& r = threaded[static_cast<size_t>(i)];
                r.pulses = plugins[static_cast<size_t>(i)]->process(audio_for(i, kLv2Rate), buffer_lengths(i));
                r.tempo = plugins[static_cast<size_t>(i)]->tempo();
                r.strength = plugins[static_cast<size_t>(i)]->strength();
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    plugins.clear();
    for (int i = 0; i < kInstances; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i));
        const Lv2Result& a = alone[static_cast<size_t>(i)];
        const Lv2Result& t = threaded[static_cast<size_t>(i)];
        EXPECT_FALSE(pulse_positions(a.pulses).empty());
        EXPECT_EQ(pulse_positions(t.pulses), pulse_positions(a.pulses));
        EXPECT_EQ(t.pulses, a.pulses);
        EXPECT_EQ(t.tempo, a.tempo);
        EXPECT_EQ(t.strength, a.strength);
    }
}
#endif

#ifdef PULSOR_VAMP_LIBRARY
// Both of one frame size, so that one uses the table the other built.
TEST(AdapterThreads, TwoVampInstancesOnTwoThreadsEqualEachAlone) {
    VampLibrary library;
    const VampPluginDescriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    constexpr int kInstances = 2;
    host::PulsorSettings settings[kInstances] = {settings_for(0), settings_for(0)};
    settings[1].bands = 4.0f;
    const std::vector<float> audio[kInstances] = {audio_for(0, kVampRate), audio_for(1, kVampRate)};
    const unsigned step[kInstances] = {1024, 512};

    std::vector<Feature> alone[kInstances];
    for (int i = 0; i < kInstances; ++i) {
        VampRun run(d, settings[i], step[i], step[i]);
        ASSERT_TRUE(run.initialised());
        alone[i] = run.run_all(audio[i]);
        EXPECT_FALSE(alone[i].empty());
    }

    std::vector<std::unique_ptr<VampRun>> runs;
    for (int i = 0; i < kInstances; ++i) {
        runs.push_back(std::make_unique<VampRun>(d, settings[i], step[i], step[i]));
        ASSERT_TRUE(runs.back()->initialised());
        runs.back()->set_capture(false);
    }
    std::vector<Feature> threaded[kInstances];
    {
        StdoutCapture console;
        std::vector<std::thread> threads;
        for (int i = 0; i < kInstances; ++i) {
            threads.emplace_back([&, i] { threaded[i] = runs[static_cast<size_t>(i)]->run_all(audio[i]); });
        }
        for (std::thread& thread : threads) thread.join();
    }
    runs.clear();
    for (int i = 0; i < kInstances; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i));
        EXPECT_TRUE(threaded[i] == alone[i]);
    }
}
#endif

}  // namespace
}  // namespace pulsor::test
