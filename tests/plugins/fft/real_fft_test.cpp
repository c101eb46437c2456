// SPDX-License-Identifier: MIT
// fftRealfast and ifftRealfast: small vectors with known spectra, every size
// against a direct DFT in double precision, round trips, the fast split step
// against the plain path bit for bit, and sizes outside the contract.
#include <cfloat>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "fft_test_helpers.h"
#include "support/dft.h"

namespace pulsor::fft::testing {
namespace {

// The cosine and sine of 45 degrees, for the bins of the impulse case that fall on a diagonal.
const float kH = static_cast<float>(std::sqrt(0.5));

// Spectra are packed into as many floats as there are samples: float 0 is the DC bin, float 1 the
// Nyquist bin, both purely real, and floats 2k and 2k + 1 are the real and imaginary parts of bin
// k.
struct RealCase {
  const char* name;
  bool forward;
  std::vector<float> input;
  std::vector<float> expected;
};

class RealVectors : public CacheTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealVectors, GiveTheKnownTransform) {
  const RealCase& c = GetParam();
  // Here n counts real samples, while realfft counts complex points, half as many.
  const int n = static_cast<int>(c.input.size());
  std::vector<float> scratch(8 * static_cast<std::size_t>(n));
  std::vector<float> data = c.input;
  if (c.forward) {
    fftRealfast(n, data.data(), scratch.data());
  } else {
    ifftRealfast(n, data.data(), scratch.data());
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_NEAR(data[i], c.expected[i], 8 * FLT_EPSILON) << "float " << i;
  }
}

// For the samples 1, 2, 3, 5 the DC bin is their sum 11 and the Nyquist bin 1 - 2 + 3 - 5 = -3.
// Bin 1, with the positive exponent, is 1 + 2i - 3 - 5i = -2 - 3i. The inverse rows undo the
// forward scaling, so a DC of 8 over eight samples gives ones.
const RealCase kRealCases[] = {
    {"eight_ones_give_dc_eight", true, {1, 1, 1, 1, 1, 1, 1, 1}, {8, 0, 0, 0, 0, 0, 0, 0}},
    {"alternating_signs_put_eight_into_the_nyquist_float", true, {1, -1, 1, -1, 1, -1, 1, -1}, {0, 8, 0, 0, 0, 0, 0, 0}},
    {"impulse_at_sample_1_gives_bin_1_at_plus_45_degrees",
     true,
     {0, 1, 0, 0, 0, 0, 0, 0},
     {1, -1, kH, kH, 0, 1, -kH, kH}},
    {"four_samples_1_2_3_5", true, {1, 2, 3, 5}, {11, -3, -2, -3}},
    {"two_samples_give_sum_and_difference", true, {1, 2}, {3, -1}},
    {"inverse_of_dc_eight_is_eight_ones", false, {8, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
    {"inverse_of_nyquist_eight_alternates", false, {0, 8, 0, 0, 0, 0, 0, 0}, {1, -1, 1, -1, 1, -1, 1, -1}},
    {"inverse_of_two_floats_undoes_sum_and_difference", false, {3, -1}, {1, 2}},
};

INSTANTIATE_TEST_SUITE_P(Known, RealVectors, ::testing::ValuesIn(kRealCases),
                         [](const ::testing::TestParamInfo<RealCase>& param_info) { return param_info.param.name; });

using RealAccuracy = CacheTest;

// As for the complex transform: about one rounding per stage of the N/2-point
// transform plus the split step, on outputs of the order of the input's norm
// sqrt(N). The inverse is compared on the samples, which are of order 1.
TEST_F(RealAccuracy, EverySizeFrom2To8192AgreesWithADirectDft) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  for (int size = 2; size <= 8192; size *= 2) {
    SCOPED_TRACE("N=" + std::to_string(size));
    const std::vector<float> input = random_floats(static_cast<std::size_t>(size), seed + static_cast<std::uint32_t>(size));
    const std::vector<double> x(input.begin(), input.end());
    // Worked out from the same single-precision samples, merely widened to double, so rounding of
    // the input does not count as an error of the transform.
    const std::vector<std::complex<double>> want = pulsor::test::direct_real_dft(x, +1);
    std::vector<float> data = input;
    std::vector<float> scratch(8 * static_cast<std::size_t>(size));
    fftRealfast(size, data.data(), scratch.data());
    // Floats 0 and 1 hold two separate real bins and not one complex value, so they are compared
    // apart from the loop. For N = 2 they are the whole spectrum and the loop does not run.
    double worst = std::fmax(std::fabs(data[0] - want[0].real()), std::fabs(data[1] - want[size / 2].real()));
    for (int k = 1; k < size / 2; ++k) {
      worst = std::fmax(worst, std::abs(std::complex<double>(data[2 * k], data[2 * k + 1]) - want[k]));
    }
    // For N = 8 this is 4 * FLT_EPSILON * 4 * sqrt(8), about 5.4e-6.
    const double tol = 4.0 * FLT_EPSILON * (log2_of(size) + 1) * std::sqrt(static_cast<double>(size));
    EXPECT_LE(worst, tol);

    // The inverse of the exact spectrum, rounded to single, gives the samples back.
    std::vector<float> spectrum(static_cast<std::size_t>(size));
    // Packed from the direct DFT and not from data, so errors of the forward transform cannot add
    // to, or cancel, those of the inverse.
    spectrum[0] = static_cast<float>(want[0].real());
    spectrum[1] = static_cast<float>(want[size / 2].real());
    for (int k = 1; k < size / 2; ++k) {
      spectrum[2 * k] = static_cast<float>(want[k].real());
      spectrum[2 * k + 1] = static_cast<float>(want[k].imag());
    }
    ifftRealfast(size, spectrum.data(), scratch.data());
    // Released only after both directions have used the block, and before the next size frees it.
    fftReleaseScratch(scratch.data(), 8L * size);
    double worst_inverse = 0.0;
    for (int j = 0; j < size; ++j) {
      worst_inverse = std::fmax(worst_inverse, std::fabs(spectrum[j] - x[j]));
    }
    // No sqrt(N) factor here: the inverse returns samples within [-1, 1], however long the frame.
    EXPECT_LE(worst_inverse, 4.0 * FLT_EPSILON * (log2_of(size) + 1)) << "inverse";
  }
}

TEST_F(RealAccuracy, ForwardThenInverseOf2048SamplesReturnsThemWithinAFewMillionths) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  const int size = 2048;
  const std::vector<float> input = random_floats(size, seed);
  std::vector<float> data = input;
  std::vector<float> scratch(8 * size);
  fftRealfast(size, data.data(), scratch.data());
  // ifftRealfast includes the scaling, so the samples compare directly with the input.
  ifftRealfast(size, data.data(), scratch.data());
  double worst = 0.0;
  for (int j = 0; j < size; ++j) {
    worst = std::fmax(worst, std::fabs(data[j] - input[j]));
  }
  EXPECT_LT(worst, 5e-6);
}

using RealFastPath = CacheTest;

TEST_F(RealFastPath, MatchesThePlainPathBitForBitForEverySizeAndDirection) {
  // The multiplier 3 gives this test other data than the complex one, which uses 1: at n = 8 the
  // seed is XORed with 24 instead of 8.
  expect_every_size_matches_plain(realfft, realfftPlain, 3u);
}

TEST_F(RealFastPath, MatchesThePlainPathBitForBitOnSignedZerosAndInfinitiesWithNansAsNans) {
  for (int n : {2, 8, 16, 512}) {
    // With mul 3 and div 5 the values begin 0, -1, the subnormal 1e-40 and -0, so a path that
    // flushed subnormals or lost the sign of a zero could differ in its bits.
    const std::vector<float> input = special_floats(2 * static_cast<std::size_t>(n), 3, 5);
    for (int notinverse : {1, 0}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (notinverse != 0 ? " forward" : " inverse"));
      ASSERT_TRUE(fast_matches_plain(realfft, realfftPlain, n, notinverse, input, true));
    }
  }
}

// The split step follows the butterfly kernel chosen for the machine: every
// kernel the CPU can run, forced in turn, against the plain path.
using RealKernelsMatchPlain = KernelTest;

TEST_P(RealKernelsMatchPlain, BitForBitOnRandomDataForEverySizeAndDirection) {
  // Forcing a kernel changes state outside this test; KernelTest saves the active one at
  // construction and puts it back in TearDown, also after a skip.
  if (!force_kernel_for_tests(GetParam().kernel)) {
    GTEST_SKIP() << "this CPU cannot run the kernel";
  }
  // Only realfft follows the forced kernel's choice of split step; realfftPlain is the fixed
  // reference.
  expect_every_size_matches_plain(realfft, realfftPlain, 7u);
}

TEST_P(RealKernelsMatchPlain, BitForBitOnSignedZerosAndInfinitiesWithNansAsNans) {
  if (!force_kernel_for_tests(GetParam().kernel)) {
    GTEST_SKIP() << "this CPU cannot run the kernel";
  }
  for (int n : {8, 64, 512, 4096}) {
    const std::vector<float> input = special_floats(2 * static_cast<std::size_t>(n), 7, 3);
    for (int notinverse : {1, 0}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (notinverse != 0 ? " forward" : " inverse"));
      // NaNs may differ in sign and payload, but signed zeros, infinities and finite values must
      // still agree in every bit.
      ASSERT_TRUE(fast_matches_plain(realfft, realfftPlain, n, notinverse, input, true));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RealKernelsMatchPlain, ::testing::ValuesIn(kKernels), kernel_name);

using RealOutsideContract = CacheTest;

TEST_F(RealOutsideContract, SampleCountsThatAreNotPowersOfTwoOrBelowTwoTouchNothing) {
  // The list includes 1, a power of two that is still too short, and 1023 and 1025 on either side
  // of a valid size.
  for (int size : {-2, 0, 1, 3, 6, 10, 100, 1000, 1023, 1025}) {
    SCOPED_TRACE("N=" + std::to_string(size));
    const std::size_t floats = size > 0 ? static_cast<std::size_t>(size) : 0;
    Guarded data(floats);
    for (std::size_t i = 0; i < floats; ++i) {
      // The added half keeps every sample away from zero, so clearing even float 0 would be
      // noticed. These values are exact in a float, which allows the equality check below.
      data.data()[i] = static_cast<float>(i) + 0.5f;
    }
    Guarded scratch(size > 0 ? 8 * static_cast<std::size_t>(size) : 0);
    fftRealfast(size, data.data(), scratch.data());
    ifftRealfast(size, data.data(), scratch.data());
    EXPECT_TRUE(data.intact());
    EXPECT_TRUE(scratch.intact());
    for (std::size_t i = 0; i < floats; ++i) {
      ASSERT_EQ(data.data()[i], static_cast<float>(i) + 0.5f) << "float " << i;
    }
    // Neither direction may have built a table for a refused size, so the cache position has not
    // moved from 0.
    EXPECT_EQ(cache_next(), 0);
  }
}

TEST_F(RealOutsideContract, ScratchOfFourNFloatsIsEnoughForEightKeysOfOneSize) {
  const int size = 64;
  // 4 * 64 = 256 floats over eight keys leave 32 for each, the room that the 16 root pairs of a
  // 32-point table need. The guards show whether the last table runs past the end.
  Guarded scratch(4 * size);
  std::vector<float> data = random_floats(size, test_seed());
  for (int round = 0; round < 8; ++round) {
    // The cache tells keys apart by the exact value of notinverse, so 1 to 8 are all forward
    // transforms yet take separate tables. The data are transformed again and again in place, and
    // their values are not checked.
    realfft(size / 2, data.data(), 1 + round, scratch.data());  // eight distinct keys fill all eight slots
  }
  EXPECT_TRUE(scratch.intact());
  // The length passed matches the 4 * size floats allocated, not the 8 per sample used elsewhere
  // in these tests.
  fftReleaseScratch(scratch.data(), 4L * size);
}

}  // namespace
}  // namespace pulsor::fft::testing
