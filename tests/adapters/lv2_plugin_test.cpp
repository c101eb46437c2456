// SPDX-License-Identifier: MIT
// The LV2 plug-in loaded the way an LV2 host loads it: dlopen the library
// named in the bundle, take descriptor 0, instantiate with the bundle path,
// connect every port, activate, run. Its pulses are compared with a run of
// the bundle straight through the host layer.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "adapter_support.h"
#include "lv2_host.h"
#include "session/parameters.h"
#include "adapters/lv2/ports.h"
#include "lock_trap.h"
#include "host/pulsor_settings.h"
#include "rt/alloc_trap.h"
#include "support/signals.h"
#include "support/stdout_capture.h"

namespace pulsor::test {
namespace {

using session::kParameters;

constexpr double kRate = kLv2Rate;

// Every output sample is exactly 0.0 or 1.0.
void expect_clean_pulse_signal(const std::vector<float>& output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] != 0.0f && output[i] != 1.0f) {
            ADD_FAILURE() << "sample " << i << " is " << output[i];
            return;
        }
    }
}

struct ReblockCase {
    const char* name;
    std::vector<uint32_t> lengths;  // host buffer lengths, used in turn
    bool in_place = false;          // one buffer for input and output
};

class Lv2Reblocking : public ::testing::TestWithParam<ReblockCase> {};

// Whatever the host's buffers, the pulses land on the samples where a
// host-layer run with the internal block of 64 samples puts them.
TEST_P(Lv2Reblocking, PulsesMatchAHostLayerRunForAnyHostBufferLength) {
    const std::vector<float> audio = test_track(kRate, 120.0, 12.0);
    const ReferenceRun expected = reference_run(audio, kRate, 64, tool_defaults());
    ASSERT_GE(expected.pulses.size(), 10u) << "the reference run must find beats to compare";

    Lv2Host host;
    ASSERT_TRUE(host.instantiated());
    host.activate();
    const std::vector<float> output = host.process(audio, GetParam().lengths, GetParam().in_place);
    expect_clean_pulse_signal(output);
    EXPECT_EQ(pulse_positions(output), expected.pulses);
    EXPECT_FLOAT_EQ(host.tempo(), static_cast<float>(expected.final_bpm));
    EXPECT_FLOAT_EQ(host.strength(), static_cast<float>(expected.final_strength));
}

std::vector<uint32_t> random_lengths(uint32_t seed) {
    // Mostly short buffers, with empty ones and an occasional long one.
    Noise noise(seed);
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 97; ++i) {
        const uint32_t r = noise.next_u32();
        lengths.push_back(r % 7 == 0 ? 0u : (r % 11 == 0 ? 2000u + r % 3000u : r % 300u));
    }
    return lengths;
}

INSTANTIATE_TEST_SUITE_P(
    HostBuffers, Lv2Reblocking,
    ::testing::Values(ReblockCase{"one_frame_at_a_time", {1}},
                      ReblockCase{"seven_frames", {7}},
                      ReblockCase{"exactly_the_internal_block", {64}},
                      ReblockCase{"one_hundred_frames", {100}},
                      ReblockCase{"long_buffers", {4096}},
                      ReblockCase{"zero_length_runs_in_between", {0, 33, 0, 0, 95}},
                      ReblockCase{"random_lengths", random_lengths(test_seed())},
                      ReblockCase{"in_place_buffers", {100, 1, 64, 0, 517}, true}),
    [](const ::testing::TestParamInfo<ReblockCase>& p) { return std::string(p.param.name); });

// A hop below 64 samples shortens the internal block to the hop, so the unit
// keeps the hop it was asked for.
TEST(Lv2Plugin, HopShorterThanTheDefaultBlockRunsTheUnitOnBlocksOfTheHop) {
    const std::vector<float> audio = test_track(kRate, 100.0, 8.0);
    host::PulsorSettings settings = tool_defaults();
    settings.hop = 32.0f;
    settings.frame = 512.0f;
    const ReferenceRun expected = reference_run(audio, kRate, 32, settings);
    ASSERT_GE(expected.pulses.size(), 5u);

    Lv2Host host;
    ASSERT_TRUE(host.instantiated());
    host.set(settings);
    host.activate();
    EXPECT_EQ(pulse_positions(host.process(audio, {50})), expected.pulses);
}

// Construction settings are read at activate(); changing them afterwards
// leaves the running unit alone until the next activation.
TEST(Lv2Plugin, ConstructionSettingsApplyAtTheNextActivation) {
    const std::vector<float> audio = test_track(kRate, 120.0, 10.0);
    host::PulsorSettings changed = tool_defaults();
    changed.frame = 1024.0f;
    changed.hop = 256.0f;
    changed.min_bpm = 90.0f;
    const ReferenceRun with_defaults = reference_run(audio, kRate, 64, tool_defaults());
    const ReferenceRun with_changes = reference_run(audio, kRate, 64, changed);
    ASSERT_NE(with_defaults.pulses, with_changes.pulses) << "the settings must make a difference";

    Lv2Host host;
    ASSERT_TRUE(host.instantiated());
    host.activate();
    host.set(changed);
    EXPECT_EQ(pulse_positions(host.process(audio, {128})), with_defaults.pulses);
    host.activate();  // deactivate, activate: a fresh unit with the new values
    EXPECT_EQ(pulse_positions(host.process(audio, {128})), with_changes.pulses);
}

// The controls are read at every run(): a threshold above every strength
// silences the pulses from the next internal block on.
TEST(Lv2Plugin, ThresholdIsReadAtEveryRun) {
    const std::vector<float> audio = test_track(kRate, 120.0, 12.0);
    const ReferenceRun expected = reference_run(audio, kRate, 64, tool_defaults());
    ASSERT_GE(expected.pulses.size(), 10u);
    const std::size_t half = audio.size() / 2 / 64 * 64;

    Lv2Host host;
    ASSERT_TRUE(host.instantiated());
    host.activate();
    const std::vector<float> first(audio.begin(), audio.begin() + static_cast<long>(half));
    const std::vector<float> second(audio.begin() + static_cast<long>(half), audio.end());
    const std::vector<int64_t> first_pulses = pulse_positions(host.process(first, {64}));
    host.set("threshold", 1.0e9f);
    const std::vector<int64_t> second_pulses = pulse_positions(host.process(second, {64}));

    std::vector<int64_t> expected_first;
    for (int64_t p : expected.pulses) {
        if (p < static_cast<int64_t>(half)) expected_first.push_back(p);
    }
    EXPECT_EQ(first_pulses, expected_first);
    EXPECT_LT(expected_first.size(), expected.pulses.size()) << "the reference must pulse in the second half";
    EXPECT_TRUE(second_pulses.empty());
}

// A host may connect the ports only after activate(), as lv2file does: the
// settings then on the ports still shape the unit, from the first sample on.
TEST(Lv2Plugin, SettingsConnectedAfterActivationApplyFromTheFirstRun) {
    const std::vector<float> audio = test_track(kRate, 120.0, 10.0);
    host::PulsorSettings changed = tool_defaults();
    changed.bands = 5.0f;
    changed.frame = 1024.0f;
    changed.threshold = 0.5f;
    const ReferenceRun expected = reference_run(audio, kRate, 64, changed);
    ASSERT_NE(expected.pulses, reference_run(audio, kRate, 64, tool_defaults()).pulses)
        << "the settings must make a difference";

    Lv2Host host(false);
    ASSERT_TRUE(host.instantiated());
    host.activate();
    host.set(changed);
    host.connect_controls();
    {
        // The one run() that rebuilds the unit allocates (and so shows that
        // the trap sees allocations made inside the plug-in and the bundle).
        StdoutCapture quiet;
        rt::AllocTrap::reset();
        rt::AllocTrap::arm();
        host.run(0);
        rt::AllocTrap::disarm();
        quiet.text();
        EXPECT_GT(rt::AllocTrap::count(), 0u) << rt::AllocTrap::mechanism();
    }
    EXPECT_EQ(pulse_positions(host.process(audio, {512})), expected.pulses);
}

// run(0) and unconnected audio ports are harmless; the control outputs read
// 0 until the first decision, which comes when frame 10 ends: not before
// sample 2303 (10 hops of 128 and a frame of 1024), and by sample 9471 for
// any frame up to 8192.
TEST(Lv2Plugin, EmptyRunsAndUnconnectedAudioAreHarmless) {
    Lv2Host host;
    ASSERT_TRUE(host.instantiated());
    host.activate();
    host.connect(lv2::kAudioIn, nullptr);
    host.connect(lv2::kPulseOut, nullptr);
    host.run(0);
    host.run(2000);  // silence in, nowhere out
    EXPECT_EQ(host.tempo(), 0.0f);
    EXPECT_EQ(host.strength(), 0.0f);
    float in[3] = {0.5f, -0.5f, 0.25f};
    float out[3] = {-1.0f, -1.0f, -1.0f};
    host.connect(lv2::kAudioIn, in);
    host.connect(lv2::kPulseOut, out);
    host.run(0);
    EXPECT_EQ(out[0], -1.0f) << "run(0) writes nothing";
    host.run(3);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    host.connect(lv2::kAudioIn, nullptr);
    host.connect(lv2::kPulseOut, nullptr);
    host.run(8000);
    // 10003 samples: the first decision has been made, inside the default
    // tempo range.
    EXPECT_GE(host.tempo(), tool_defaults().min_bpm);
    EXPECT_LT(host.tempo(), tool_defaults().max_bpm);
    EXPECT_GT(host.strength(), 0.0f);
}

// The plug-in refuses to instantiate when its bundle directory holds no
// Pulsor.so, rather than producing silence later.
TEST(Lv2Plugin, InstantiateFailsWithoutTheUnitBundle) {
    const std::string empty = scratch_dir("lv2_without_bundle");
    testing::internal::CaptureStderr();
    Lv2Host host(true, empty);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host.instantiated());
    EXPECT_NE(message.find("Pulsor.so"), std::string::npos) << message;
}

// run() allocates nothing and takes no mutex, for every buffer length,
// through decisions and beat events, under the host layer's heap trap and
// the lock trap.
TEST(Lv2Plugin, RunAllocatesNothingAndLocksNothing) {
    const std::vector<float> audio = test_track(kRate, 120.0, 10.0);
    Lv2Host host;
    ASSERT_TRUE(host.instantiated());
    host.set("threshold", 0.0f);  // every beat event pulses and prints
    host.activate();
    float tempo_seen = 0.0f;
    std::vector<float> out(5000);
    std::size_t done = 0;
    std::size_t pulses = 0;
    const uint32_t lengths[] = {0, 1, 63, 64, 65, 1000, 4999};
    StdoutCapture quiet;
    rt::AllocTrap::reset();
    LockTrap::reset();
    for (std::size_t call = 0; done + 5000 <= audio.size(); ++call) {
        const uint32_t n = lengths[call % 7];
        host.connect(lv2::kAudioIn, const_cast<float*>(audio.data() + done));
        host.connect(lv2::kPulseOut, out.data());
        rt::AllocTrap::arm();
        LockTrap::arm();
        host.run(n);
        LockTrap::disarm();
        rt::AllocTrap::disarm();
        tempo_seen = std::max(tempo_seen, host.tempo());
        pulses += static_cast<std::size_t>(std::count(out.begin(), out.begin() + n, 1.0f));
        done += n;
    }
    quiet.text();
    EXPECT_EQ(rt::AllocTrap::count(), 0u) << rt::AllocTrap::report();
    EXPECT_EQ(LockTrap::count(), 0u);
    EXPECT_GT(tempo_seen, 0.0f) << "the runs must reach a tempo decision";
    EXPECT_GT(pulses, 5u) << "the runs must emit beats";
}

}  // namespace
}  // namespace pulsor::test
