// SPDX-License-Identifier: MIT
// The tracking loop's scans against the plain loops they replace, at every
// length around the register width, on values that make the choice
// delicate: ties, signed zeros, infinities and values that are not numbers
// (first and elsewhere), and blocks with a pulse at each place or none.
#include "cli/block_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pulsor::cli {
namespace {

int plain_first_largest(const std::vector<float>& v) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(v.size()); ++i)
        if (v[i] > v[best]) best = i;
    return best;
}

int plain_last_above_half(const std::vector<float>& v) {
    for (int i = static_cast<int>(v.size()); i-- > 0;)
        if (v[i] > 0.5f) return i;
    return -1;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Pattern {
    const char* name;
    // Value i of a curve of n values, from a random draw r in [0, 1).
    float (*value)(int i, int n, float r);
};

const Pattern kPatterns[] = {
    {"random", [](int, int, float r) { return r; }},
    {"few_levels", [](int, int, float r) { return std::floor(r * 3); }},
    {"signed_zeros", [](int i, int, float r) { return r < 0.5f ? (i % 2 ? -0.0f : 0.0f) : -r; }},
    {"nan_first", [](int i, int, float r) { return i == 0 ? kNaN : r; }},
    {"nan_inside", [](int i, int, float r) { return i % 3 == 1 ? kNaN : r; }},
    {"all_nan_but_first", [](int i, int, float r) { return i == 0 ? r : kNaN; }},
    {"infinities", [](int i, int, float r) { return i % 5 == 2 ? kInf : i % 5 == 4 ? -kInf : r; }},
    {"all_minus_inf", [](int, int, float) { return -kInf; }},
    {"rising", [](int i, int, float) { return static_cast<float>(i); }},
    {"pulse_values", [](int i, int n, float r) { return i == static_cast<int>(r * static_cast<float>(n)) ? 1.0f : 0.0f; }},
};

class BlockScan : public ::testing::TestWithParam<Pattern> {};

TEST_P(BlockScan, SameAnswersAsThePlainLoops) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    for (int n = 1; n <= 70; ++n)
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<float> v(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = GetParam().value(i, n, u(rng));
            ASSERT_EQ(plain_first_largest(v), first_largest(v.data(), n)) << "n " << n << " trial " << trial;
            ASSERT_EQ(plain_last_above_half(v), last_above_half(v.data(), n)) << "n " << n << " trial " << trial;
        }
}

TEST(BlockScanPulses, EveryPlaceOfAPulseInABlock) {
    for (int n : {1, 3, 4, 5, 63, 64, 65}) {
        std::vector<float> block(static_cast<std::size_t>(n), 0.0f);
        EXPECT_EQ(-1, last_above_half(block.data(), n));
        for (int at = 0; at < n; ++at) {
            std::fill(block.begin(), block.end(), 0.0f);
            block[static_cast<std::size_t>(at)] = 1.0f;
            EXPECT_EQ(at, last_above_half(block.data(), n)) << n;
            block[static_cast<std::size_t>(at)] = 0.5f;  // not above a half
            EXPECT_EQ(-1, last_above_half(block.data(), n)) << n;
        }
    }
    EXPECT_EQ(0, first_largest(nullptr, 0));
}

std::string case_name(const ::testing::TestParamInfo<Pattern>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Patterns, BlockScan, ::testing::ValuesIn(kPatterns), case_name);

}  // namespace
}  // namespace pulsor::cli
