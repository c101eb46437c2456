// SPDX-License-Identifier: MIT
// Instance life: creation with 14 inputs, one block at a time, teardown that
// hands every real-time block back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// The denormal tests read the SSE control register through _mm_getcsr(), so they are compiled only
// where that intrinsic is available.
#define TEST_HAS_MXCSR 1
#else
#define TEST_HAS_MXCSR 0
#endif

#include "host/host.h"

namespace pulsor::host {
namespace {

using Inputs = std::array<float, Instance::kNumInputs>;

// Exercises the life of a unit instance using the small fixture units Gain, Silent and Inputs.
// Each test that uses them gets its own host from this helper, creates instances by name, runs
// blocks through them and compares samples, unit fields or allocator counters with exact values.
// The host has to outlive its instances, so tests that inspect the counters after teardown reset
// the instances first. The last group checks that denormal handling applies within a block and
// leaves the caller's floating-point state as it was.
std::unique_ptr<Host> host_with_fixture(WorldConfig config = WorldConfig{}) {
    auto host = std::make_unique<Host>(config);
    std::string error;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed load is
    // recorded and the host is returned anyway.
    EXPECT_TRUE(host->load_bundle(PULSOR_FIXTURE_UNITS, error)) << error;
    return host;
}

TEST(Instance, UnknownUnitNameIsAnErrorThatNamesTheKnownOnes) {
    auto host = host_with_fixture();
    std::string error;
    EXPECT_EQ(host->create("Pulsar", {}, error), nullptr);
    // The message lists the known units in the order the bundle registered them.
    EXPECT_EQ(error, "unknown unit 'Pulsar'; registered: Gain Silent Inputs");
    EXPECT_EQ(host->live_instances(), 0u);

    Host empty(WorldConfig{});
    EXPECT_EQ(empty.create("Gain", {}, error), nullptr);
    EXPECT_EQ(error, "unknown unit 'Gain'; registered: none");
}

TEST(Instance, FillsTheUnitPartBeforeTheConstructorRuns) {
    auto host = host_with_fixture(WorldConfig{48000.0, 32});
    std::string error;
    Inputs inputs{};
    // Gives the inputs the distinct values 10 to 23, so a swapped or shifted input would show.
    for (int i = 0; i < Instance::kNumInputs; ++i) inputs[i] = 10.0f + static_cast<float>(i);
    auto instance = host->create("Gain", inputs, error);
    ASSERT_NE(instance, nullptr) << error;
    const Unit* unit = instance->unit();
    EXPECT_EQ(unit->mWorld, host->world());
    EXPECT_EQ(unit->mNumInputs, 14u);
    EXPECT_EQ(unit->mNumOutputs, 1u);
    EXPECT_NE(unit->mCalcFunc, nullptr);
    // Starts at 1 because input 0 carries audio, not a control value.
    for (int i = 1; i < Instance::kNumInputs; ++i) {
        EXPECT_EQ(unit->mInBuf[i][0], inputs[i]) << "input " << i;
        EXPECT_EQ(instance->input(i), inputs[i]) << "input " << i;
    }
    EXPECT_EQ(instance->block_length(), 32);
    EXPECT_EQ(host->live_instances(), 1u);
}

TEST(Instance, RunsBlocksWithTheControlValuesOfTheMoment) {
    auto host = host_with_fixture(WorldConfig{44100.0, 100});
    std::string error;
    Inputs inputs{};
    inputs[1] = 2.0f;
    auto gain = host->create("Gain", inputs, error);
    ASSERT_NE(gain, nullptr) << error;

    std::vector<float> audio(100);
    // Samples run from -50 to 49, covering both signs and zero, and the block length of 100
    // differs from the 64 used elsewhere.
    for (int i = 0; i < 100; ++i) audio[i] = static_cast<float>(i) - 50.0f;
    const float* out = gain->run_block(audio.data());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], 2.0f * audio[i]) << "sample " << i;

    // The new gain has to take effect in the very next block without creating the instance again.
    gain->set_input(1, -0.5f);
    out = gain->run_block(audio.data());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], -0.5f * audio[i]) << "sample " << i;

    // A null input stands for silence. The gain is still -0.5, and a product of negative zero also
    // passes because it compares equal to 0.0f.
    out = gain->run_block(nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
}

TEST(Instance, RoutesEveryControlInputToItsOwnCell) {
    auto host = host_with_fixture(WorldConfig{44100.0, 26});
    std::string error;
    auto probe = host->create("Inputs", {}, error);
    ASSERT_NE(probe, nullptr) << error;
    for (int i = 1; i < Instance::kNumInputs; ++i) probe->set_input(i, 100.0f * static_cast<float>(i));
    // Both of these calls must be ignored. Valid indices run from 0 to 13, so 14 is the first one
    // out of range.
    probe->set_input(0, 7.0f);   // the audio input is not a control
    probe->set_input(14, 7.0f);  // past the last input
    const float* out = probe->run_block(nullptr);
    for (int i = 0; i < 26; ++i) {
        // The block of 26 holds the 13 controls twice: samples 0 and 13 read 100, samples 12 and
        // 25 read 1300.
        EXPECT_EQ(out[i], 100.0f * static_cast<float>(1 + i % 13)) << "sample " << i;
    }
    EXPECT_EQ(probe->input(0), 0.0f);
}

// The instance's buffers hold one block of the length it was made with; a
// world that claims longer blocks must not make the unit run past them.
TEST(Instance, SkipsBlocksWhileTheWorldBlockLengthDisagrees) {
    auto host = host_with_fixture(WorldConfig{44100.0, 64});
    std::string error;
    Inputs inputs{};
    inputs[1] = 1.0f;
    auto gain = host->create("Gain", inputs, error);
    ASSERT_NE(gain, nullptr) << error;
    std::vector<float> audio(64, 0.25f);

    // Only the world's length changes; the audio vector and the instance's buffers still hold 64
    // samples.
    host->world()->mFullRate.mBufLength = 128;
    const float* out = gain->run_block(audio.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;

    // Once the lengths agree again, the same instance must resume, so a skipped block may not
    // disable it for good.
    host->world()->mFullRate.mBufLength = 64;
    out = gain->run_block(audio.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0.25f) << "sample " << i;
}

TEST(Instance, WithoutABlockFunctionOutputsZerosAndDestroysCleanly) {
    auto host = host_with_fixture();
    std::string error;
    auto silent = host->create("Silent", {}, error);
    ASSERT_NE(silent, nullptr) << error;
    // The input is all ones, so a block passed straight through could not be mistaken for silence.
    std::vector<float> audio(64, 1.0f);
    const float* out = silent->run_block(audio.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0.0f);
    silent.reset();
    EXPECT_EQ(host->live_instances(), 0u);
}

// The Gain fixture takes two blocks; refusing either must leave it silent and
// its teardown must still return whatever it got.
TEST(Instance, ConstructorThatLosesAnAllocationLeavesNothingBehind) {
    // With 0 successes the first block is refused; with 1 the first is granted and the second
    // refused, which leaves one block to hand back.
    for (long successes : {0L, 1L}) {
        SCOPED_TRACE("successes before failure=" + std::to_string(successes));
        auto host = host_with_fixture();
        // Armed after the bundle is loaded and before create(), so the refusals fall on the
        // constructor's requests.
        host->allocator().fail_after(successes, true);
        std::string error;
        Inputs inputs{};
        inputs[1] = 1.0f;
        auto gain = host->create("Gain", inputs, error);
        // Losing memory does not make create() fail: the instance exists, but has no block
        // function.
        ASSERT_NE(gain, nullptr) << error;
        EXPECT_EQ(gain->unit()->mCalcFunc, nullptr);
        // Checked while the instance is still alive, so a block granted before the failure must
        // already have been returned by now.
        EXPECT_EQ(host->allocator().live_blocks(), 0u);
        std::vector<float> audio(64, 1.0f);
        EXPECT_EQ(gain->run_block(audio.data())[0], 0.0f);
        gain.reset();
        // Teardown must not free that block a second time, as the allocator would record it as an
        // error.
        EXPECT_TRUE(host->allocator().errors().empty());
    }
}

TEST(Instance, TeardownReturnsEveryRealTimeBlock) {
    auto host = host_with_fixture();
    std::string error;
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < 5; ++i) {
        instances.push_back(host->create("Gain", {}, error));
        ASSERT_NE(instances.back(), nullptr) << error;
    }
    // Five instances with two blocks each.
    EXPECT_EQ(host->allocator().live_blocks(), 10u);
    // Each instance holds one block of 3 bytes and one of 64 floats, so 259 bytes with 4-byte
    // floats and 1295 in total. This depends on the default world using 64-sample blocks.
    EXPECT_EQ(host->allocator().live_bytes(), 5u * (3u + 64u * sizeof(float)));
    instances.clear();
    EXPECT_EQ(host->allocator().live_blocks(), 0u);
    EXPECT_EQ(host->allocator().live_bytes(), 0u);
    EXPECT_TRUE(host->allocator().errors().empty());
    EXPECT_EQ(host->live_instances(), 0u);
}

#if TEST_HAS_MXCSR
struct DenormalCase {
    const char* name;
    bool flush_denormals;
    bool expect_flushed;
};

class DenormalHandling : public ::testing::TestWithParam<DenormalCase> {};

// A denormal sample times 1 stays denormal, unless the block runs with
// denormals-are-zero; either way the caller's control word is untouched.
TEST_P(DenormalHandling, AppliesToTheBlockAndRestoresTheCallersState) {
    const DenormalCase& c = GetParam();
    WorldConfig config;
    config.flush_denormals = c.flush_denormals;
    auto host = host_with_fixture(config);
    std::string error;
    Inputs inputs{};
    inputs[1] = 1.0f;
    auto gain = host->create("Gain", inputs, error);
    ASSERT_NE(gain, nullptr) << error;

    // The smallest normal float is about 1.18e-38, so 1e-40 can only be stored as a denormal.
    const float denormal = 1e-40f;
    ASSERT_EQ(std::fpclassify(denormal), FP_SUBNORMAL);
    std::vector<float> audio(64, denormal);
    // Bits 0..5 are sticky exception flags that the block may raise; the
    // rest (denormal modes, exception masks, rounding) is the caller's state.
    const unsigned int control_bits = ~0x3Fu;
    // Read just before the block runs, so that the comparison afterwards covers run_block() alone.
    const unsigned int before = _mm_getcsr() & control_bits;
    const float* out = gain->run_block(audio.data());
    EXPECT_EQ(_mm_getcsr() & control_bits, before);
    // This comparison relies on the restored state: with denormals-are-zero still on, 1e-40 and 0
    // would compare equal and the two cases could not be told apart.
    EXPECT_EQ(out[0], c.expect_flushed ? 0.0f : denormal);
}

INSTANTIATE_TEST_SUITE_P(Instance, DenormalHandling,
                         ::testing::Values(DenormalCase{"flushed", true, true},
                                           DenormalCase{"kept", false, false}),
                         [](const auto& p) { return std::string(p.param.name); });
#endif

}  // namespace
}  // namespace pulsor::host
