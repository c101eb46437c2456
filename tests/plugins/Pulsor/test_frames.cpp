// SPDX-License-Identifier: MIT
// Frame assembly and the block function: a ramp goes in, and after every
// block the frame buffers are compared with the samples that frame k must
// hold (k * hop up to k * hop + BufSize - 1). Also the controls, the pulse
// and the block length the unit counts by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "support/unit_fixture.h"

namespace {

using pulsor::host::PulsorSettings;
using pulsor::test::record;
using pulsor::test::UnitHost;

// Frame and hop are requested values in samples; the test reads the sizes in force back from the
// unit, since a requested frame of 100 does not stay 100. The block list need only cover the first
// few frames and may be shorter than the run.
struct FrameCase {
    const char* name;
    int vs;
    float frame, hop;
    int blocks;
    std::vector<int> first_blocks;  // 1-based blocks that complete the first frames
};

class FrameAssembly : public testing::TestWithParam<FrameCase> {};

// Keeps its own count of completed frames and derives from it where the unit must stand after each
// block, so an error shows in the block where it happens.
TEST_P(FrameAssembly, AnalysesContiguousFramesInTheBlockThatEndsThem)
{
    const FrameCase& c = GetParam();
    UnitHost host(44100.0, c.vs);
    PulsorSettings settings;
    settings.frame = c.frame;
    settings.hop = c.hop;
    settings.threshold = 1e30f;  // no pulses: this test watches the frames
    std::string console;
    auto instance = host.create(settings, &console);
    ASSERT_TRUE(instance);
    const Pulsor* x = record(*instance);
    const long size = x->BufSize;
    const long hop = x->x_hop;
    // A frame shorter than the block could not take in one block whole.
    ASSERT_GE(size, c.vs);

    // Sample s of the stream holds the value s (exact in float up to 2^24).
    std::vector<float> block(static_cast<size_t>(c.vs));
    long frames = 0;  // frames completed so far; frame k starts at k * hop
    std::vector<int> completing;
    pulsor::test::StdoutCapture beats;
    for (int b = 1; b <= c.blocks; b++) {
        for (int i = 0; i < c.vs; i++) block[i] = static_cast<float>(static_cast<long>(b - 1) * c.vs + i);
        // Both pointers are noted before the block runs, because the exchange can only be seen by
        // comparing them with the ones found afterwards.
        const float* before1 = x->Buf1;
        const float* before2 = x->Buf2;
        instance->run_block(block.data());
        const long delivered = static_cast<long>(b) * c.vs;
        // Frame k ends once k * hop + size samples have arrived. With blocks of 100, frame 0 needs
        // 1024 and ends in block 11 (1100 delivered); frame 1 needs 1152 and ends in block 12.
        const bool completes = frames * hop + size <= delivered;
        SCOPED_TRACE("block " + std::to_string(b));
        if (completes) {
            completing.push_back(b);
            ASSERT_EQ(x->Buf2, before1) << "frame buffers not exchanged";
            ASSERT_EQ(x->Buf1, before2);
            for (long i = 0; i < size; i++) ASSERT_EQ(x->Buf2[i], static_cast<float>(frames * hop + i)) << "i=" << i;
            frames++;
            // No case asks for a hop shorter than its block, so the next frame must end in a later
            // block. A case with a shorter hop would fail here.
            ASSERT_GT(frames * hop + size, delivered) << "two frames in one block";
        } else {
            ASSERT_EQ(x->Buf1, before1);
        }
        // The position counts from the start of the frame being filled, so it includes the overlap
        // and whatever the block held beyond the finished frame. For blocks of 100 and hop 128,
        // block 12 leaves 1200 - 2 * 128 = 944.
        ASSERT_EQ(x->BufWritePos, delivered - frames * hop);
        ASSERT_LT(x->BufWritePos, size);
        // Right after an exchange this covers the overlap carried over from the finished frame,
        // not just newly arrived samples.
        for (long i = 0; i < x->BufWritePos; i++) ASSERT_EQ(x->Buf1[i], static_cast<float>(frames * hop + i));
    }
    beats.text();
    // Guards the iterator range below, which would run past the end if too few frames completed.
    ASSERT_GE(completing.size(), c.first_blocks.size());
    EXPECT_EQ(std::vector<int>(completing.begin(), completing.begin() + c.first_blocks.size()), c.first_blocks);
}

// With blocks of 100 the finishing blocks are unevenly spaced: frame 3 needs 1408 samples, so
// block 14 finishes nothing and block 15 does.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FrameAssembly,
    testing::Values(FrameCase{"block_64_hop_128", 64, 1024, 128, 60, {16, 18, 20, 22}},
                    FrameCase{"block_100_hop_128", 100, 1024, 128, 60, {11, 12, 13, 15, 16, 17, 18, 20}},
                    FrameCase{"hop_equal_to_block", 128, 1024, 128, 40, {8, 9, 10, 11}},
                    FrameCase{"block_of_one_sample", 1, 64, 1, 300, {128, 129, 130}},
                    FrameCase{"frame_rounded_up_from_a_block_of_100", 100, 100, 100, 30, {2, 3, 4}},
                    FrameCase{"frame_below_block_raised_to_it", 512, 256, 512, 10, {1, 2, 3}},
                    FrameCase{"block_not_a_power_of_two", 1000, 1024, 1000, 12, {2, 3, 4}},
                    FrameCase{"largest_block", 8192, 8192, 8192, 4, {1, 2, 3}}),
    pulsor::test::CaseName());

TEST(FrameAssembly, BufferPositionAfterTheFirstFrameWithBlocksOf100)
{
    UnitHost host(44100.0, 100);
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    std::vector<float> block(100, 0.0f);
    for (int b = 1; b <= 11; b++) instance->run_block(block.data());
    // 11 blocks deliver 1100 samples; frame 0 is complete, so the count restarts one hop of 128
    // later: 1100 - 128 = 972.
    EXPECT_EQ(record(*instance)->BufWritePos, 972);
}

// The request is set by hand, so no beat has to be detected. The second block shows that a request
// is used up by one pulse.
TEST(BlockFunction, WritesOnePulseOnTheLastSampleOfTheBlockThatAsksForIt)
{
    UnitHost host(44100.0, 64);
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    Pulsor* x = record(*instance);
    std::vector<float> silence(64, 0.0f);
    x->makebeat = 1;  // as the beat stage leaves it
    const float* out = instance->run_block(silence.data());
    for (int i = 0; i < 63; i++) EXPECT_EQ(out[i], 0.0f) << "i=" << i;
    EXPECT_EQ(out[63], 1.0f);
    EXPECT_EQ(x->makebeat, 0);
    out = instance->run_block(silence.data());
    for (int i = 0; i < 64; i++) EXPECT_EQ(out[i], 0.0f) << "i=" << i;
}

TEST(BlockFunction, TakesTheControlsAfterTheBlock)
{
    UnitHost host(44100.0, 64);
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    Pulsor* x = record(*instance);
    instance->set_input(1, 0.25f);
    instance->set_input(2, 0.5f);
    instance->set_input(3, 0.75f);
    // Far beyond the resonator bank, so the value must be limited to the last index, numReson - 1.
    instance->set_input(4, 1000.0f);
    std::vector<float> silence(64, 0.0f);
    instance->run_block(silence.data());
    // The three fractions are exact in binary, so equality holds whether they are kept in single
    // or double precision.
    EXPECT_EQ(x->thresh, 0.25);
    EXPECT_EQ(x->phaselock, 0.5);
    EXPECT_EQ(x->tempolock, 0.75);
    EXPECT_EQ(x->tempoWindow, x->numReson - 1);
}

TEST(BlockFunction, CountsTheWorldsBlockLengthNotTheHostsArgument)
{
    UnitHost host(44100.0, 64);
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    std::vector<float> silence(64, 0.0f);
    instance->run_block(silence.data());  // connects the inputs and the output
    Unit* unit = instance->unit();
    unit->mCalcFunc(unit, 5);
    // Two blocks of 64 make 128; counting the argument of 5 would give 69.
    EXPECT_EQ(record(*instance)->BufWritePos, 128);
}

}  // namespace
