// SPDX-License-Identifier: MIT
// fftComplex: small vectors with known transforms, every size against a direct DFT in
// double precision, round trips, the fast kernels against the plain path bit
// for bit, and sizes outside the contract.
#include <cfloat>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "fft_test_helpers.h"
#include "support/dft.h"

namespace pulsor::fft::testing {
namespace {

// One row of the table below. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores. Input and expected must have the same even length, because the
// number of points is taken from the input and expected is read at the same indices.
struct ComplexCase {
  const char* name;
  int notinverse;
  std::vector<float> input;     // interleaved (re, im)
  std::vector<float> expected;  // interleaved (re, im)
};

class ComplexVectors : public CacheTest, public ::testing::WithParamInterface<ComplexCase> {};

TEST_P(ComplexVectors, GiveTheKnownTransform) {
  const ComplexCase& c = GetParam();
  const int n = static_cast<int>(c.input.size() / 2);
  // The scratch is not released here: the fixture resets the cache before another case can look up
  // a table in it.
  std::vector<float> scratch(8 * static_cast<std::size_t>(n));
  std::vector<float> data = c.input;
  fftComplex(n, data.data(), c.notinverse, scratch.data());
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The bound is absolute, about 2.4e-7. Floats near 7 lie about 4.8e-7 apart, so an expected 7
    // has to come out exactly.
    EXPECT_NEAR(data[i], c.expected[i], 2 * FLT_EPSILON) << "float " << i;
  }
}

// The forward exponent is positive and unscaled, so an impulse at point 1 of 4 gives 1, i, -1, -i.
// The inverse turns the other way and divides by n: 0.25, -0.25i, -0.25, 0.25i. For two points,
// (1+2i) + (3+5i) = 4+7i and (1+2i) - (3+5i) = -2-3i.
const ComplexCase kComplexCases[] = {
    {"forward_impulse_at_point_1_of_4_turns_by_plus_i", 1, {0, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 1, -1, 0, 0, -1}},
    {"inverse_impulse_at_point_1_of_4_turns_by_minus_i_scaled",
     0,
     {0, 0, 1, 0, 0, 0, 0, 0},
     {0.25f, 0, 0, -0.25f, -0.25f, 0, 0, 0.25f}},
    {"inverse_of_four_ones_is_an_impulse", 0, {1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 0, 0, 0, 0}},
    {"forward_of_two_points_is_sum_and_difference", 1, {1, 2, 3, 5}, {4, 7, -2, -3}},
    {"one_point_is_unchanged_forward", 1, {3, -4}, {3, -4}},
    {"one_point_is_unchanged_inverse", 0, {3, -4}, {3, -4}},
};

INSTANTIATE_TEST_SUITE_P(Known, ComplexVectors, ::testing::ValuesIn(kComplexCases),
                         [](const ::testing::TestParamInfo<ComplexCase>& param_info) { return param_info.param.name; });

// Largest distance from the direct DFT, for random parts in [-1, 1].
double error_against_dft(int n, int notinverse, std::uint32_t seed, double* peak) {
  const std::vector<float> input = random_floats(2 * static_cast<std::size_t>(n), seed);
  std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    x[j] = {input[2 * j], input[2 * j + 1]};
  }
  // The sign follows fftComplex's convention, +1 for forward, which is the opposite of the common
  // textbook choice.
  std::vector<std::complex<double>> want = pulsor::test::direct_dft(x, notinverse != 0 ? +1 : -1);
  std::vector<float> scratch(8 * static_cast<std::size_t>(n));
  std::vector<float> data = input;
  fftComplex(n, data.data(), notinverse, scratch.data());
  // Must come before scratch goes out of scope, or the cache would keep a table in freed memory
  // that a later lookup of the same size and direction could select.
  fftReleaseScratch(scratch.data(), 8L * n);
  double worst = 0.0;
  *peak = 0.0;
  for (int k = 0; k < n; ++k) {
    // The direct sum is unscaled in both directions, while fftComplex divides its inverse by n.
    const std::complex<double> w = notinverse != 0 ? want[k] : want[k] / static_cast<double>(n);
    worst = std::fmax(worst, std::abs(std::complex<double>(data[2 * k], data[2 * k + 1]) - w));
    *peak = std::fmax(*peak, std::abs(w));
  }
  return worst;
}

using ComplexAccuracy = CacheTest;

// Largest distance of the cached table for (n, direction) from the exact roots.
double table_error(int n, int notinverse) {
  std::vector<float> block(8 * static_cast<std::size_t>(n) + 2);
  const float* twiddle = lookup(n, notinverse, block.data());
  double worst = 0.0;
  // The table holds n / 2 roots as (cos, sin) pairs, since the second half of the circle is the
  // first half negated. For n = 1 the loop does not run and the error is 0.
  for (int k = 0; k < n / 2; ++k) {
    const double angle = (notinverse != 0 ? 6.283185307179586 : -6.283185307179586) * k / n;
    worst = std::fmax(worst, std::hypot(twiddle[2 * k] - std::cos(angle), twiddle[2 * k + 1] - std::sin(angle)));
  }
  // Read first, released afterwards: twiddle may point into block, which is freed on return.
  fftReleaseScratch(block.data(), static_cast<long>(block.size()));
  return worst;
}

// Each butterfly stage adds a few roundings (4 units of FLT_EPSILON, relative)
// and the error of its twiddles (the table's, measured here; about 10 units at
// n = 4096 because each value is rotated from the stored previous one), all
// relative to the input's norm sqrt(2n) (divided by n for the inverse).
TEST_F(ComplexAccuracy, EverySizeFrom1To4096AgreesWithADirectDftInBothDirections) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  for (int n = 1; n <= 4096; n *= 2) {
    for (int notinverse : {1, 0}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (notinverse != 0 ? " forward" : " inverse"));
      double peak = 0.0;
      const double err = error_against_dft(n, notinverse, seed + static_cast<std::uint32_t>(n), &peak);
      // The 2n input floats lie in [-1, 1], so their norm is at most sqrt(2n). For n = 8 that
      // gives 4 forward and 4 / 8 = 0.5 for the inverse.
      const double norm = std::sqrt(2.0 * n) / (notinverse != 0 ? 1.0 : n);
      // There are log2(n) stages; the added 1 keeps the bound above zero at n = 1, where there are
      // none. At n = 1024 the factor is 11. The table's error is measured by building it afresh,
      // which works because error_against_dft has released its own.
      const double tol = (4.0 * FLT_EPSILON + table_error(n, notinverse)) * (log2_of(n) + 1) * norm;
      EXPECT_LE(err, tol);
    }
  }
}

TEST_F(ComplexAccuracy, ForwardThenInverseOf1024PointsReturnsTheInputWithinAFewMillionths) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  const int n = 1024;
  const std::vector<float> input = random_floats(2 * n, seed);
  std::vector<float> data = input;
  std::vector<float> scratch(8 * n);
  fftComplex(n, data.data(), 1, scratch.data());
  // The inverse already divides by n, so the round trip needs no scaling here. Both calls share
  // one scratch block although each direction has its own table.
  fftComplex(n, data.data(), 0, scratch.data());
  double worst = 0.0;
  for (int i = 0; i < 2 * n; ++i) {
    worst = std::fmax(worst, std::fabs(data[i] - input[i]));
  }
  EXPECT_LT(worst, 5e-6);
}

TEST_F(ComplexAccuracy, FixedPermutationSize512AndLoopSize1024BothTransformAToneIntoOneBin) {
  for (int n : {512, 1024}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const int bin = 37;
    std::vector<float> data(2 * static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      // At k = 37 the tone's negative exponent cancels the transform's positive one, so all n
      // terms are 1 and add up to n. In the other bins the terms sum to zero.
      const double angle = -6.283185307179586 * bin * j / n;  // the forward exponent is positive
      data[2 * j] = static_cast<float>(std::cos(angle));
      data[2 * j + 1] = static_cast<float>(std::sin(angle));
    }
    std::vector<float> scratch(8 * static_cast<std::size_t>(n));
    fftComplex(n, data.data(), 1, scratch.data());
    fftReleaseScratch(scratch.data(), 8L * n);
    for (int k = 0; k < n; ++k) {
      const double want = k == bin ? n : 0.0;
      // Only the magnitude is compared, so a wrong phase in the bin would pass here; the direct
      // DFT test covers that.
      ASSERT_NEAR(std::hypot(data[2 * k], data[2 * k + 1]), want, 1e-3) << "bin " << k;
    }
  }
}

// Every butterfly kernel the machine can run against the plain path.
using KernelsMatchPlain = KernelTest;

TEST_P(KernelsMatchPlain, BitForBitOnRandomDataForEverySizeAndDirection) {
  // A kernel the CPU lacks counts as skipped, not failed. The fixture restores the kernel that was
  // active before, so the forced one does not leak into later tests.
  if (!force_kernel_for_tests(GetParam().kernel)) {
    GTEST_SKIP() << "this CPU cannot run the kernel";
  }
  expect_every_size_matches_plain(fftComplex, fftComplexPlain, 1u);
}

TEST_P(KernelsMatchPlain, BitForBitOnSignedZerosAndInfinitiesWithNansAsNans) {
  if (!force_kernel_for_tests(GetParam().kernel)) {
    GTEST_SKIP() << "this CPU cannot run the kernel";
  }
  for (int n : {4, 8, 64, 2048}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    // With mul 5 and div 3 the first four values are 0, -infinity, 1 and 0, so zeros and
    // infinities meet in the same butterflies.
    const std::vector<float> input = special_floats(2 * static_cast<std::size_t>(n), 5, 3);
    for (int notinverse : {1, 0}) {
      // The last argument lets any two NaNs match, because infinity minus infinity yields a NaN
      // whose sign and payload may differ between the paths.
      ASSERT_TRUE(fast_matches_plain(fftComplex, fftComplexPlain, n, notinverse, input, true));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelsMatchPlain, ::testing::ValuesIn(kKernels), kernel_name);

using ComplexOutsideContract = CacheTest;

// Sizes that are not powers of two (and n <= 0) are refused: the data, the
// floats around them and the cache stay as they were.
TEST_F(ComplexOutsideContract, SizesThatAreNotPowersOfTwoTouchNothing) {
  for (int n : {-4, 0, 3, 5, 6, 7, 12, 100, 300, 511, 513, 600, 1000, 1500}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    // Guards against converting a negative n to a huge unsigned size. With zero floats the two
    // guard zones touch, so even a single stray write is caught.
    const std::size_t floats = n > 0 ? 2 * static_cast<std::size_t>(n) : 0;
    Guarded data(floats);
    for (std::size_t i = 0; i < floats; ++i) {
      data.data()[i] = static_cast<float>(i);
    }
    Guarded scratch(n > 0 ? 8 * static_cast<std::size_t>(n) : 0);
    for (int notinverse : {1, 0}) {
      fftComplex(n, data.data(), notinverse, scratch.data());
      // realfft also counts n in complex points, so the same 2n floats and 8n scratch serve both
      // transforms.
      realfft(n, data.data(), notinverse, scratch.data());
    }
    EXPECT_TRUE(data.intact());
    EXPECT_TRUE(scratch.intact());
    for (std::size_t i = 0; i < floats; ++i) {
      ASSERT_EQ(data.data()[i], static_cast<float>(i)) << "float " << i;
    }
    // A refused call must not have taken a cache slot either, so the position is still where the
    // fixture's reset left it.
    EXPECT_EQ(cache_next(), 0);
  }
}

TEST_F(ComplexOutsideContract, PowersOfTwoStayInsideTheirFloatsAndScratch) {
  for (int n = 1; n <= 4096; n *= 2) {
    SCOPED_TRACE("n=" + std::to_string(n));
    Guarded data(2 * static_cast<std::size_t>(n));
    const std::vector<float> input = random_floats(2 * static_cast<std::size_t>(n), test_seed());
    std::copy(input.begin(), input.end(), data.data());
    Guarded scratch(8 * static_cast<std::size_t>(n));
    // The four calls run on one another's output. The values are not checked here, only that
    // nothing is written outside the two arrays.
    fftComplex(n, data.data(), 1, scratch.data());
    fftComplex(n, data.data(), 0, scratch.data());
    realfft(n, data.data(), 1, scratch.data());
    realfft(n, data.data(), 0, scratch.data());
    // Each size has its own scratch, freed at the end of the pass, so its tables must leave the
    // cache before the next pass.
    fftReleaseScratch(scratch.data(), 8L * n);
    EXPECT_TRUE(data.intact());
    EXPECT_TRUE(scratch.intact());
  }
}

}  // namespace
}  // namespace pulsor::fft::testing
