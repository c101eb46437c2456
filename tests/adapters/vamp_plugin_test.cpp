// SPDX-License-Identifier: MIT
// The Vamp plug-in loaded the way a Vamp host loads it: dlopen the library,
// call vampGetPluginDescriptor, and work through the plain C descriptor.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vamp/vamp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "adapter_support.h"
#include "vamp_run.h"
#include "session/parameters.h"
#include "host/pulsor_settings.h"
#include "support/signals.h"
#include "support/stdout_capture.h"

namespace pulsor::test {
namespace {

constexpr float kRate = kVampRate;

std::vector<Feature> of_output(const std::vector<Feature>& features, unsigned output) {
    std::vector<Feature> selected;
    for (const Feature& f : features) {
        if (f.output == output) selected.push_back(f);
    }
    return selected;
}

std::string bpm_label(double bpm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", bpm);
    return text;
}

TEST(VampPlugin, DescribesThreeOutputsAndTheSharedParameterDefaults) {
    VampLibrary library;
    const VampPluginDescriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->identifier, "pulsor");
    EXPECT_EQ(d->inputDomain, vampTimeDomain);

    const host::PulsorSettings defaults = tool_defaults();
    ASSERT_EQ(d->parameterCount, session::kParameters.size());
    for (const auto& info : session::kParameters) {
        SCOPED_TRACE(info.symbol);
        const VampParameterDescriptor* found = nullptr;
        for (unsigned p = 0; p < d->parameterCount; ++p) {
            if (std::string(d->parameters[p]->identifier) == info.symbol) found = d->parameters[p];
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->defaultValue, defaults.*(info.field));
        EXPECT_LE(found->minValue, found->defaultValue);
        EXPECT_GE(found->maxValue, found->defaultValue);
    }

    // The curve has one bin per resonator the unit keeps, which depends on
    // the settings: over 60..240 BPM with a hop of 128, 100 requested keep
    // 100, 300 requested keep 231.
    struct Case {
        float resonators;
    };
    for (const Case c : {Case{100.0f}, Case{300.0f}}) {
        host::PulsorSettings settings = tool_defaults();
        settings.min_bpm = 60.0f;
        settings.max_bpm = 240.0f;
        settings.hop = 128.0f;
        settings.resonators = c.resonators;
        const ReferenceRun unit = reference_run({}, kRate, 64, settings);
        VampRun run(d, settings, 1024, 1024);
        ASSERT_TRUE(run.initialised());
        ASSERT_EQ(run.outputs(), 3u);
        const char* names[] = {"beats", "tempo", "tempocurve"};
        const unsigned bins[] = {0u, 1u, static_cast<unsigned>(unit.num_resonators)};
        for (unsigned o = 0; o < 3; ++o) {
            VampOutputDescriptor* out = d->getOutputDescriptor(run.handle(), o);
            EXPECT_STREQ(out->identifier, names[o]);
            EXPECT_EQ(out->binCount, bins[o]) << names[o] << " with " << c.resonators << " resonators";
            EXPECT_EQ(out->sampleType, vampVariableSampleRate);
            d->releaseOutputDescriptor(out);
        }
    }
}

struct RunCase {
    const char* name;
    unsigned step;
    unsigned block;
    float hop;
    float frame;
};

class VampAgainstHostLayer : public ::testing::TestWithParam<RunCase> {};

// Beats, tempi and curves appear on the samples and with the values of a
// host-layer run, whatever blocks the host chooses.
TEST_P(VampAgainstHostLayer, FeaturesMatchAHostLayerRun) {
    const RunCase& c = GetParam();
    host::PulsorSettings settings = tool_defaults();
    settings.hop = c.hop;
    settings.frame = c.frame;
    const std::vector<float> audio = test_track(kRate, 120.0, 12.0);
    const ReferenceRun expected = reference_run(as_vamp_host_feeds(audio, c.step), kRate, 64, settings);
    ASSERT_GE(expected.pulses.size(), 10u);

    VampLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    VampRun run(library.descriptor(), settings, c.step, c.block);
    ASSERT_TRUE(run.initialised());
    const std::vector<Feature> features = run.run_all(audio);

    const std::vector<Feature> beats = of_output(features, kBeats);
    ASSERT_EQ(beats.size(), expected.pulses.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
        EXPECT_EQ(beats[i].frame, expected.pulses[i]) << "beat " << i;
        EXPECT_EQ(beats[i].label, bpm_label(expected.pulse_bpm[i])) << "beat " << i;
        EXPECT_TRUE(beats[i].values.empty());
    }
    const std::vector<Feature> tempi = of_output(features, kTempo);
    const std::vector<Feature> curves = of_output(features, kCurve);
    ASSERT_EQ(tempi.size(), expected.decision_block_ends.size());
    ASSERT_EQ(curves.size(), expected.decision_block_ends.size());
    for (std::size_t i = 0; i < tempi.size(); ++i) {
        SCOPED_TRACE("decision " + std::to_string(i));
        EXPECT_EQ(tempi[i].frame, expected.decision_block_ends[i]);
        ASSERT_EQ(tempi[i].values.size(), 1u);
        EXPECT_EQ(tempi[i].values[0], static_cast<float>(expected.decision_bpm[i]));
        EXPECT_EQ(curves[i].frame, expected.decision_block_ends[i]);
        ASSERT_EQ(curves[i].values.size(), static_cast<std::size_t>(expected.num_resonators));
        // With the whole range searched, the curve is normalised onto 0..1.
        const auto [lo, hi] = std::minmax_element(curves[i].values.begin(), curves[i].values.end());
        EXPECT_EQ(*lo, 0.0f);
        EXPECT_EQ(*hi, 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostBlocks, VampAgainstHostLayer,
    ::testing::Values(RunCase{"preferred_blocks", 1024, 1024, 128.0f, 1024.0f},
                      RunCase{"overlapping_blocks", 512, 2048, 128.0f, 1024.0f},
                      RunCase{"odd_short_blocks", 100, 100, 128.0f, 1024.0f},
                      RunCase{"long_frame_and_hop", 4096, 4096, 256.0f, 2048.0f}),
    [](const ::testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

// Two instances with different frame sizes (so different transform tables)
// fed block by block in turn in one thread give exactly what each gives
// alone.
TEST(VampPlugin, TwoInstancesInterleavedInOneThreadEqualEachAlone) {
    VampLibrary library;
    const VampPluginDescriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    host::PulsorSettings a_settings = tool_defaults();
    a_settings.frame = 1024.0f;
    a_settings.window = 4.0f;
    host::PulsorSettings b_settings = tool_defaults();
    b_settings.frame = 2048.0f;
    b_settings.hop = 256.0f;
    b_settings.window = 1.0f;
    b_settings.bands = 5.0f;
    const std::vector<float> a_audio = test_track(kRate, 120.0, 10.0);
    const std::vector<float> b_audio = music_like(kRate, 96.0, 10.0, test_seed() + 1);

    std::vector<Feature> a_alone;
    std::vector<Feature> b_alone;
    {
        VampRun a(d, a_settings, 1024, 1024);
        a_alone = a.run_all(a_audio);
    }
    {
        VampRun b(d, b_settings, 512, 512);
        b_alone = b.run_all(b_audio);
    }
    ASSERT_FALSE(of_output(a_alone, kBeats).empty());
    ASSERT_FALSE(of_output(b_alone, kBeats).empty());

    VampRun a(d, a_settings, 1024, 1024);
    VampRun b(d, b_settings, 512, 512);
    ASSERT_TRUE(a.initialised() && b.initialised());
    std::vector<Feature> a_mixed;
    std::vector<Feature> b_mixed;
    bool more_a = true;
    bool more_b = true;
    while (more_a || more_b) {
        if (more_a) more_a = a.feed_next(a_audio, a_mixed);
        if (more_b) more_b = b.feed_next(b_audio, b_mixed);
        if (more_b) more_b = b.feed_next(b_audio, b_mixed);
    }
    a.finish(a_mixed);
    b.finish(b_mixed);
    EXPECT_TRUE(a_mixed == a_alone);
    EXPECT_TRUE(b_mixed == b_alone);
}

// Two instances of one frame size share a transform table, built in the
// scratch memory of whichever ran first. Resetting that one (its unit, and
// the memory, go away) must leave the other's results untouched.
TEST(VampPlugin, ResettingOneInstanceLeavesAnotherOfTheSameSizeUntouched) {
    VampLibrary library;
    const VampPluginDescriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    const host::PulsorSettings settings = tool_defaults();
    const std::vector<float> a_audio = test_track(kRate, 120.0, 10.0);
    const std::vector<float> b_audio = music_like(kRate, 96.0, 10.0, test_seed() + 2);
    std::vector<Feature> b_alone;
    {
        VampRun b(d, settings, 1024, 1024);
        b_alone = b.run_all(b_audio);
    }
    ASSERT_FALSE(of_output(b_alone, kBeats).empty());

    VampRun a(d, settings, 1024, 1024);  // runs first: the table lives in its memory
    VampRun b(d, settings, 1024, 1024);
    std::vector<Feature> a_features;
    std::vector<Feature> b_features;
    for (int i = 0; i < 100; ++i) {
        a.feed_next(a_audio, a_features);
        b.feed_next(b_audio, b_features);
        if (i % 25 == 24) a.reset();
    }
    while (b.feed_next(b_audio, b_features)) {
        a.feed_next(a_audio, a_features);
    }
    b.finish(b_features);
    EXPECT_TRUE(b_features == b_alone);
}

// reset() starts the analysis afresh: a second pass over the same audio
// gives the first pass's features again.
TEST(VampPlugin, ResetRepeatsTheFirstPass) {
    VampLibrary library;
    ASSERT_NE(library.descriptor(), nullptr);
    VampRun run(library.descriptor(), tool_defaults(), 1024, 1024);
    ASSERT_TRUE(run.initialised());
    const std::vector<float> audio = test_track(kRate, 120.0, 8.0);
    const std::vector<Feature> first = run.run_all(audio);
    run.reset();
    const std::vector<Feature> second = run.run_all(audio);
    ASSERT_FALSE(of_output(first, kBeats).empty());
    EXPECT_TRUE(first == second);
}

// A step longer than the block would skip samples; the plug-in refuses it.
TEST(VampPlugin, RefusesGapsBetweenBlocksAndMoreThanOneChannel) {
    VampLibrary library;
    const VampPluginDescriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    StdoutCapture quiet;
    VampPluginHandle h = d->instantiate(d, kRate);
    EXPECT_EQ(d->initialise(h, 1, 2048, 1024), 0);
    EXPECT_EQ(d->initialise(h, 2, 1024, 1024), 0);
    EXPECT_NE(d->initialise(h, 1, 1024, 1024), 0);
    d->cleanup(h);
    quiet.text();
}

// The unit prints a report when built and two lines per beat; none of it
// may reach the host's standard output (the listing and the features go
// there), and the host's own output must get through before and after.
TEST(VampPlugin, TheUnitsConsoleLinesStayOutOfTheHostsStandardOutput) {
    VampLibrary library;
    const VampPluginDescriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    StdoutCapture console;
    std::printf("host before\n");
    VampPluginHandle h = d->instantiate(d, kRate);
    VampOutputDescriptor* curve = d->getOutputDescriptor(h, kCurve);  // builds a unit to count its resonators
    ASSERT_NE(curve, nullptr);
    EXPECT_GT(curve->binCount, 100u);
    d->releaseOutputDescriptor(curve);
    ASSERT_NE(d->initialise(h, 1, 1024, 1024), 0);
    const std::vector<float> audio = test_track(kRate, 120.0, 8.0);
    std::size_t beats = 0;
    for (std::size_t at = 0; at + 1024 <= audio.size(); at += 1024) {
        const float* channels[1] = {audio.data() + at};
        VampFeatureList* lists = d->process(h, channels, 0, 0);
        if (lists != nullptr) beats += lists[kBeats].featureCount;
        d->releaseFeatureSet(lists);
        std::printf("host %zu\n", at);
    }
    d->cleanup(h);
    std::printf("host after\n");
    const std::string text = console.text();
    EXPECT_GT(beats, 5u);
    EXPECT_EQ(text.find("Number of resonators ="), std::string::npos) << text.substr(0, 400);
    EXPECT_EQ(text.find("beat!"), std::string::npos) << text.substr(0, 400);
    EXPECT_EQ(text.rfind("host before\nhost 0\n", 0), 0u) << text.substr(0, 400);
    EXPECT_NE(text.find("host after\n"), std::string::npos);
}

// A value outside a parameter's declared range is clamped to it; NaN is
// ignored.
struct ClampCase {
    const char* name;
    const char* symbol;
    float value;
    float expected;  // NaN: the default
};

const ClampCase kParameterClamps[] = {
    {"negative_threshold", "threshold", -5.0f, 0.0f},
    {"huge_threshold", "threshold", 5000.0f, 1000.0f},
    {"phase_lock_above_one", "phase_lock", 2.5f, 1.0f},
    {"tempo_lock_below_zero", "tempo_lock", -1.0f, 0.0f},
    {"min_bpm_below_20", "min_bpm", 10.0f, 20.0f},
    {"resonators_above_300", "resonators", 1000.0f, 300.0f},
    {"window_above_6", "window", 9.0f, 6.0f},
    {"frame_above_8192", "frame", 100000.0f, 8192.0f},
    {"in_range_is_kept", "half_life", 1500.0f, 1500.0f},
    {"nan_keeps_the_default", "threshold", NAN, NAN},
};

void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.name; }

class VampParameterRange : public ::testing::TestWithParam<ClampCase> {};

TEST_P(VampParameterRange, ClampsToTheDeclaredRange) {
    const ClampCase& c = GetParam();
    VampLibrary library;
    const VampPluginDescriptor* d = library.descriptor();
    ASSERT_NE(d, nullptr);
    StdoutCapture quiet;
    VampPluginHandle h = d->instantiate(d, kRate);
    int index = -1;
    for (unsigned p = 0; p < d->parameterCount; ++p)
        if (std::string(d->parameters[p]->identifier) == c.symbol) index = static_cast<int>(p);
    ASSERT_GE(index, 0);
    const VampParameterDescriptor* desc = d->parameters[index];
    d->setParameter(h, index, c.value);
    const float got = d->getParameter(h, index);
    EXPECT_EQ(got, std::isnan(c.expected) ? desc->defaultValue : c.expected);
    EXPECT_GE(got, desc->minValue);
    EXPECT_LE(got, desc->maxValue);
    d->cleanup(h);
    quiet.text();
}

INSTANTIATE_TEST_SUITE_P(Parameters, VampParameterRange, ::testing::ValuesIn(kParameterClamps),
                         [](const ::testing::TestParamInfo<ClampCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pulsor::test
