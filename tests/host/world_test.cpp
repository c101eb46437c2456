// SPDX-License-Identifier: MIT
// The world a unit sees: timing from the configuration, and sound buffers
// published as they are added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"

namespace pulsor::host {
namespace {

// Each test builds its own Host, adds buffers through it and reads the result back two ways:
// through the raw world() struct that a unit is handed, and through the host's own accessors. The
// two views must agree, since the world's buffer array is the one the host keeps. With no buffers
// added, that array is null and its count zero.
TEST(World, CarriesTheConfiguredRateAndBlockLength) {
    Host host(WorldConfig{48000.0, 100});
    EXPECT_EQ(host.world()->mFullRate.mSampleRate, 48000.0);
    EXPECT_EQ(host.world()->mFullRate.mBufLength, 100);
    EXPECT_EQ(host.world()->mNumSndBufs, 0u);
    EXPECT_EQ(host.world()->mSndBufs, nullptr);
}

TEST(World, RaisesABlockLengthBelowOneToOne) {
    Host host(WorldConfig{44100.0, 0});
    EXPECT_EQ(host.world()->mFullRate.mBufLength, 1);
    EXPECT_EQ(host.config().block_length, 1);
}

struct BufferCase {
    const char* name;
    int frames;
    int channels;
    // Frames and channels expected after the host has judged the size; a refused size reads back
    // as 0 by 0.
    int expected_frames;  // 0: no storage expected
    int expected_channels;
};

class SoundBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(SoundBuffer, HasTheStorageItsSizeCallsFor) {
    const BufferCase& c = GetParam();
    Host host(WorldConfig{});
    // With index 0 taken, a refused size must still use up index 1 and count in mNumSndBufs.
    host.add_sound_buffer(16);  // a neighbour at index 0
    const uint32_t index = host.add_sound_buffer(c.frames, c.channels);
    ASSERT_EQ(index, 1u);
    ASSERT_EQ(host.world()->mNumSndBufs, 2u);
    const SndBuf& published = host.world()->mSndBufs[index];
    const SndBuf& kept = host.sound_buffer(index);
    // Compares addresses, not contents: both routes must lead to the same SndBuf.
    EXPECT_EQ(&published, &kept);
    EXPECT_EQ(published.frames, c.expected_frames);
    EXPECT_EQ(published.channels, c.expected_channels);
    EXPECT_EQ(published.samples, c.expected_frames * c.expected_channels);
    if (c.expected_frames == 0) {
        EXPECT_EQ(published.data, nullptr);
        return;
    }
    ASSERT_NE(published.data, nullptr);
    for (int i = 0; i < published.samples; ++i) {
        // Reading each sample before writing it also shows overlap: a sample sharing storage with
        // an earlier one would read 1.
        ASSERT_EQ(published.data[i], 0.0f) << "sample " << i;
        published.data[i] = 1.0f;  // every sample is writable
    }
}

// The last case multiplies to 2^32 samples, past the largest int; a 32-bit product would wrap to
// 0.
INSTANTIATE_TEST_SUITE_P(
    World, SoundBuffer,
    ::testing::Values(BufferCase{"mono", 1024, 1, 1024, 1},
                      BufferCase{"stereo", 100, 2, 100, 2},
                      BufferCase{"one_sample", 1, 1, 1, 1},
                      BufferCase{"zero_frames", 0, 1, 0, 0},
                      BufferCase{"zero_channels", 512, 0, 0, 0},
                      BufferCase{"negative_frames", -5, 1, 0, 0},
                      BufferCase{"more_than_int_samples", 65536, 65536, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(World, KeepsBufferStorageInPlaceAsMoreBuffersArrive) {
    Host host(WorldConfig{});
    host.add_sound_buffer(8);
    // Keeps the sample pointer, not a reference to the SndBuf, as only the storage is required to
    // stay put while the array grows.
    float* first = host.sound_buffer(0).data;
    for (int i = 0; i < 100; ++i) host.add_sound_buffer(4, 2);
    EXPECT_EQ(host.sound_buffer(0).data, first);
    EXPECT_EQ(host.world()->mSndBufs[0].data, first);
    EXPECT_EQ(host.world()->mNumSndBufs, 101u);
}

TEST(World, GivesAnEmptyBufferForAnIndexPastTheEnd) {
    Host host(WorldConfig{});
    host.add_sound_buffer(8);
    // One buffer makes 0 the only valid index, so 1 is the first past the end.
    EXPECT_EQ(host.sound_buffer(1).data, nullptr);
    EXPECT_EQ(host.sound_buffer(1).samples, 0);
}

}  // namespace
}  // namespace pulsor::host
