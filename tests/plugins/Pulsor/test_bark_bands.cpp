// SPDX-License-Identifier: MIT
// The Bark band layout: band counts scaled to the sample rate and the bins
// per band for the layouts the unit has always produced.
#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "case_name.h"
#include "plugins/Pulsor/bark_bands.h"

namespace {

// Checks barkBandCount and fillBarkBands as a pair: the first says how many bands a request may
// have at a rate, the second writes their sizes in bins and returns how many it filled. A table
// compares named layouts with expected sizes, and a sweep then applies rules that need no table.
// In both, the bands must share out the frame's fft_size / 2 bins with none lost. The guard is
// negative, so it cannot pass for a band size.
constexpr int kGuard = -7;

// Runs the layout into a vector with one guard entry past the band count.
std::vector<int> layout(float fs, int fft_size, int requested, int* filled)
{
    const int count = barkBandCount(requested, fs);
    std::vector<int> sizes(static_cast<size_t>(count) + 1, kGuard);
    *filled = fillBarkBands(sizes.data(), count, requested, fs, fft_size);
    EXPECT_EQ(sizes.back(), kGuard) << "written past the band count";
    // Drops the guard and any entry left unfilled: a 16-sample frame at 44100 Hz has 8 bins for 25
    // bands, so only 8 entries stay.
    sizes.resize(static_cast<size_t>(*filled));
    return sizes;
}

// A last of 0 leaves the final band unchecked. The count is the number of bands filled, which can
// lie on either side of the request: 25 requested give 23 at 22050 Hz and 26 at 384000 Hz.
struct LayoutCase {
    const char* name;
    float fs;
    int fft_size;
    int requested;
    std::vector<int> sizes;  // empty: only the count and the last band are given
    int count;
    int last;
};

class BarkLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(BarkLayout, SplitsTheBinsIntoBandsOfEqualBarkWidth)
{
    const LayoutCase& c = GetParam();
    int filled = 0;
    const std::vector<int> sizes = layout(c.fs, c.fft_size, c.requested, &filled);
    EXPECT_EQ(filled, c.count);
    if (!c.sizes.empty()) {
        EXPECT_EQ(sizes, c.sizes);
    }
    if (c.last > 0) {
        EXPECT_EQ(sizes.back(), c.last);
    }
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), c.fft_size / 2);
    for (int size : sizes) EXPECT_GE(size, 1);
}

// Gives n + 1 bands, not n: ones(24, 8) is 25 bands holding 32 bins, half of a 64-sample frame.
std::vector<int> ones(int n, int last)
{
    std::vector<int> v(static_cast<size_t>(n), 1);
    v.push_back(last);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, BarkLayout,
    testing::Values(
        LayoutCase{"at_44100_three_bands", 44100, 1024, 3, {26, 63, 423}, 3, 0},
        LayoutCase{"at_44100_25_bands",
                   44100,
                   1024,
                   25,
                   {3, 2, 3, 2, 3, 3, 3, 3, 4, 4, 4, 6, 6, 8, 9, 12, 14, 17, 20, 23, 28, 36, 53, 93, 153},
                   25,
                   0},
        LayoutCase{"at_44100_frame_64_gives_bands_of_one_bin", 44100, 64, 25, ones(24, 8), 25, 0},
        LayoutCase{"at_48000_three_bands", 48000, 1024, 3, {24, 58, 430}, 3, 0},
        LayoutCase{"at_22050_three_requested_give_two", 22050, 1024, 3, {51, 461}, 2, 0},
        LayoutCase{"at_22050_ten_requested_give_nine", 22050, 1024, 10, {}, 9, 0},
        LayoutCase{"at_22050_25_requested_give_23", 22050, 1024, 25, {}, 23, 0},
        LayoutCase{"at_22050_one_band_takes_every_bin", 22050, 1024, 1, {512}, 1, 0},
        LayoutCase{"at_96000_25_bands_the_last_of_347", 96000, 1024, 25, {}, 25, 347},
        LayoutCase{"at_384000_25_requested_give_26", 384000, 1024, 25, {}, 26, 0},
        LayoutCase{"too_few_bins_shrink_the_count", 44100, 16, 25, ones(7, 1), 8, 0},
        LayoutCase{"a_negative_rate_gives_one_band", -1, 1024, 25, {512}, 1, 0},
        LayoutCase{"a_nan_rate_gives_one_band", std::numeric_limits<float>::quiet_NaN(), 1024, 25, {512}, 1, 0}),
    pulsor::test::CaseName());

// The shortest frame here has 32 bins, enough for one in each of 26 bands, so the count must not
// shrink as it does in the table's 16-sample case.
TEST(BarkLayout, EveryFrameFromSixtyFourUpFillsEveryBandAtCommonRates)
{
    for (float fs : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f}) {
        for (int fft_size = 64; fft_size <= 8192; fft_size *= 2) {
            for (int requested = 1; requested <= 25; requested++) {
                SCOPED_TRACE("fs=" + std::to_string(fs) + " size=" + std::to_string(fft_size) +
                             " requested=" + std::to_string(requested));
                int filled = 0;
                const std::vector<int> sizes = layout(fs, fft_size, requested, &filled);
                ASSERT_EQ(filled, barkBandCount(requested, fs));
                ASSERT_GE(sizes.front(), 1);
                ASSERT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), fft_size / 2);
            }
        }
    }
}

}  // namespace
