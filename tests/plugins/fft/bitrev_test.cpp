// SPDX-License-Identifier: MIT
// The bit-reversal permutations: each fixed sequence of bitrev512 is the
// bit-reversal permutation of its length, other lengths are left alone, and
// the general loop agrees with it.
#include <fstream>
#include <string>
#include <vector>

#include "fft_test_helpers.h"

namespace pulsor::fft::testing {
namespace {

// Point p tagged with (p, -p - 1) so that both floats of a point are traced.
std::vector<float> tagged_points(int length) {
  std::vector<float> x(2 * static_cast<std::size_t>(length));
  for (int p = 0; p < length; ++p) {
    x[2 * p] = static_cast<float>(p);
    x[2 * p + 1] = static_cast<float>(-p - 1);
  }
  return x;
}

// Takes the bits of p lowest first and pushes each into r from the right, so the lowest ends up
// highest. For p = 3 and bits = 3, r goes 1, 3, 6. With bits = 0 the result is 0, which is right
// for the only point of length 1.
int reverse_bits(int p, int bits) {
  int r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | ((p >> i) & 1);
  }
  return r;
}

// Expects data that tagged_points filled before the permutation: the value now at point p names
// the point it came from, which must be p with its bits reversed. The length must be a power of
// two, because log2_of rounds up for anything else. A failed ASSERT leaves only this function, so
// the calling test goes on.
void expect_bit_reversed(const std::vector<float>& x, int length) {
  const int bits = log2_of(length);
  for (int p = 0; p < length; ++p) {
    const int from = reverse_bits(p, bits);
    ASSERT_EQ(x[2 * p], static_cast<float>(from)) << "real part at point " << p;
    ASSERT_EQ(x[2 * p + 1], static_cast<float>(-from - 1)) << "imaginary part at point " << p;
  }
}

class FixedSequence : public ::testing::TestWithParam<int> {};

TEST_P(FixedSequence, IsTheBitReversalPermutationOfItsLength) {
  const int length = GetParam();
  std::vector<float> x = tagged_points(length);
  bitrev512(x.data(), length);
  expect_bit_reversed(x, length);
}

TEST_P(FixedSequence, AgreesWithTheGeneralLoop) {
  const int length = GetParam();
  std::vector<float> fixed = tagged_points(length);
  // Copied before bitrev512 runs, so that both permutations start from the same order. The tags
  // are small whole numbers, so plain equality is exact.
  std::vector<float> loop = fixed;
  bitrev512(fixed.data(), length);
  bitrev_loop(loop.data(), length);
  EXPECT_EQ(fixed, loop);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FixedSequence, ::testing::Values(4, 8, 16, 32, 64, 128, 256, 512),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return "length_" + std::to_string(param_info.param);
                         });

TEST(BitReversal, LengthFourSwapsPointsOneAndTwoOnly) {
  std::vector<float> x = tagged_points(4);
  bitrev512(x.data(), 4);
  // In two bits, 1 is 01 and 2 is 10, so they trade places, while 00 and 11 read the same both
  // ways.
  EXPECT_EQ(x, (std::vector<float>{0, -1, 2, -3, 1, -2, 3, -4}));
}

TEST(BitReversal, LengthEightSwapsOneWithFourAndThreeWithSixOnly) {
  std::vector<float> x = tagged_points(8);
  bitrev512(x.data(), 8);
  // In three bits 001 pairs with 100 and 011 with 110; 0, 2, 5 and 7 are their own reversals.
  const std::vector<float> expected = {0, -1, 4, -5, 2, -3, 6, -7, 1, -2, 5, -6, 3, -4, 7, -8};
  EXPECT_EQ(x, expected);
}

TEST(BitReversal, OtherLengthsLeaveTheDataAlone) {
  for (int length : {0, 1, 2, 3, 300, 513, 1024}) {
    SCOPED_TRACE("length " + std::to_string(length));
    // The buffer holds 1024 points whatever length is passed, so a permutation made by mistake
    // would stay inside the vector and show up as a difference.
    std::vector<float> x = tagged_points(1024);
    const std::vector<float> before = x;
    bitrev512(x.data(), length);
    EXPECT_EQ(x, before);
  }
}

TEST(BitReversal, LoopAndBlockedPathPermuteLargerSizes) {
  for (int length : {1, 2, 4, 512, 1024, 2048, 8192, 1 << 18, 1 << 19}) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::vector<float> loop = tagged_points(length);
    bitrev_loop(loop.data(), length);
    // Each path is held against reverse_bits and not against the other, so an error common to both
    // would still show.
    expect_bit_reversed(loop, length);
    std::vector<float> blocked = tagged_points(length);
    bitrev_blocked(blocked.data(), length);
    expect_bit_reversed(blocked, length);
  }
}

TEST(BitReversal, GeneratedFileNamesItsGeneratorOnItsFirstLine) {
  std::ifstream inc(std::string(PULSOR_SOURCE_DIR) + "/source/plugins/fft/bitrev512.inc");
  // Stops here if the file cannot be opened, since the search below would then fail on an empty
  // string and hide the cause.
  ASSERT_TRUE(inc.good());
  std::string first;
  std::getline(inc, first);
  EXPECT_NE(first.find("tools/gen_bitrev/gen_bitrev.cpp"), std::string::npos) << first;
}

}  // namespace
}  // namespace pulsor::fft::testing
