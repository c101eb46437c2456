// SPDX-License-Identifier: MIT
// The transforms against a second, deliberately naive implementation of the
// same arithmetic, written here operation by operation: the twiddle table by
// its rotation recurrence (double products of the stored single values), the
// bit reversal by reversing index bits directly, the butterflies in single
// precision, the inverse scaled by a single-precision reciprocal, and the real
// split step with its single-precision terms, double-precision results and
// double-precision rotation recurrence. The comparison is bit for bit, so it
// fails where the accuracy tests cannot: a table computed as cos(k * arg)
// instead of by rotation, a split step formed in single precision, a
// reassociated or contracted expression, a direct division instead of the
// reciprocal. Both the plain path and the path the machine runs are checked.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fft_test_helpers.h"

namespace pulsor::fft::testing {
namespace {

// Table for n complex points and direction flag notinverse: n/2 values, each
// (re, im) as two floats.
std::vector<float> written_table(int n, int notinverse) {
  std::vector<float> t(static_cast<std::size_t>(n > 1 ? n : 0));
  if (n < 2) {
    return t;
  }
  double arg = 6.283185307179586 / n;
  if (notinverse == 0) {
    arg = -arg;
  }
  t[0] = 1.0f;
  t[1] = 0.0f;
  if (n >= 4) {
    const double ca = std::cos(arg);
    const double sa = std::sin(arg);
    t[2] = static_cast<float>(ca);
    t[3] = static_cast<float>(sa);
    for (int k = 2; k < n / 2; ++k) {
      const float re = t[2 * k - 2];
      const float im = t[2 * k - 1];
      const double new_re = static_cast<double>(re) * ca - static_cast<double>(im) * sa;
      const double new_im = static_cast<double>(re) * sa + static_cast<double>(im) * ca;
      t[2 * k] = static_cast<float>(new_re);
      t[2 * k + 1] = static_cast<float>(new_im);
    }
  }
  return t;
}

int reverse_bits(int p, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) {
    r = (r << 1) | ((p >> b) & 1);
  }
  return r;
}

void written_complex(int n, float* a, int notinverse) {
  const int bits = log2_of(n);
  for (int p = 0; p < n; ++p) {
    const int q = reverse_bits(p, bits);
    if (q > p) {
      std::swap(a[2 * p], a[2 * q]);
      std::swap(a[2 * p + 1], a[2 * q + 1]);
    }
  }
  const std::vector<float> table = written_table(n, notinverse);
  for (int h = 1; h < n; h *= 2) {
    const int s = n / (2 * h);
    for (int q = 0; q < h; ++q) {
      const float ur = table[2 * static_cast<std::size_t>(q * s)];
      const float uc = table[2 * static_cast<std::size_t>(q * s) + 1];
      for (int g = 0; g < n; g += 2 * h) {
        float* xp = a + 2 * (g + q);
        float* xr = a + 2 * (g + q + h);
        const float m1 = ur * xr[0];
        const float m2 = uc * xr[1];
        const float tr = m1 - m2;
        const float m3 = ur * xr[1];
        const float m4 = uc * xr[0];
        const float tc = m3 + m4;
        xr[0] = xp[0] - tr;
        xr[1] = xp[1] - tc;
        xp[0] = xp[0] + tr;
        xp[1] = xp[1] + tc;
      }
    }
  }
  if (notinverse == 0) {
    const float scale = 1.0f / static_cast<float>(n);
    for (int i = 0; i < 2 * n; ++i) {
      a[i] = a[i] * scale;
    }
  }
}

void written_split(int n, float* a, float c1, float c2, double theta) {
  double wtemp = std::sin(0.5 * theta);
  const double wpr = (-2.0 * wtemp) * wtemp;
  const double wpi = std::sin(theta);
  double wr = 1.0 + wpr;
  double wi = wpi;
  for (int k = 1; k < n / 2; ++k) {
    const int p = 2 * k;
    const int q = 2 * (n - k);
    const float s1 = a[p] + a[q];
    const float h1r = c1 * s1;
    const float d1 = a[p + 1] - a[q + 1];
    const float h1i = c1 * d1;
    const float s2 = a[p + 1] + a[q + 1];
    const float minus_c2 = -c2;
    const float h2r = minus_c2 * s2;
    const float d2 = a[p] - a[q];
    const float h2i = c2 * d2;
    const double H1r = h1r;
    const double H1i = h1i;
    const double H2r = h2r;
    const double H2i = h2i;
    double t;
    t = H1r + wr * H2r;
    a[p] = static_cast<float>(t - wi * H2i);
    t = H1i + wr * H2i;
    a[p + 1] = static_cast<float>(t + wi * H2r);
    t = H1r - wr * H2r;
    a[q] = static_cast<float>(t + wi * H2i);
    t = -H1i + wr * H2i;
    a[q + 1] = static_cast<float>(t + wi * H2r);
    wtemp = wr;
    double u = wtemp * wpr - wi * wpi;
    wr = u + wr;
    u = wi * wpr + wtemp * wpi;
    wi = u + wi;
  }
}

void written_real(int n, float* a, int notinverse) {
  const double pi = 3.141592653589793;
  if (notinverse != 0) {
    written_complex(n, a, 1);
    written_split(n, a, 0.5f, -0.5f, pi / n);
    const float h1r = a[0];
    a[0] = h1r + a[1];
    a[1] = h1r - a[1];
  } else {
    written_split(n, a, 0.5f, 0.5f, -pi / n);
    const float h1r = a[0];
    const float sum = h1r + a[1];
    const float difference = h1r - a[1];
    a[0] = 0.5f * sum;
    a[1] = 0.5f * difference;
    written_complex(n, a, 0);
  }
}

using WrittenArithmetic = CacheTest;

TEST_F(WrittenArithmetic, TwiddleTablesAreBuiltByRotatingTheStoredValues) {
  for (int n = 2; n <= 8192; n *= 2) {
    for (int notinverse : {1, 0}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (notinverse != 0 ? " forward" : " inverse"));
      std::vector<float> block(8 * static_cast<std::size_t>(n));
      const float* twiddle = lookup(n, notinverse, block.data());
      const std::vector<float> expected = written_table(n, notinverse);
      ASSERT_TRUE(same_bits(twiddle, expected.data(), expected.size()));
      fftReleaseScratch(block.data(), 8L * n);
    }
  }
}

TEST_F(WrittenArithmetic, ComplexTransformsFollowTheButterfliesAsWrittenBitForBit) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  for (int n = 1; n <= 8192; n *= 2) {
    for (int notinverse : {1, 0}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (notinverse != 0 ? " forward" : " inverse"));
      const std::vector<float> input = random_floats(2 * static_cast<std::size_t>(n), seed + 7u * static_cast<std::uint32_t>(n));
      std::vector<float> expected = input;
      written_complex(n, expected.data(), notinverse);
      std::vector<float> scratch(8 * static_cast<std::size_t>(n));
      std::vector<float> machine = input;
      fftComplex(n, machine.data(), notinverse, scratch.data());
      EXPECT_TRUE(same_bits(machine.data(), expected.data(), expected.size())) << "fftComplex";
      std::vector<float> plain = input;
      fftComplexPlain(n, plain.data(), notinverse, scratch.data());
      EXPECT_TRUE(same_bits(plain.data(), expected.data(), expected.size())) << "plain path";
      fftReleaseScratch(scratch.data(), 8L * n);
    }
  }
}

TEST_F(WrittenArithmetic, RealTransformsFollowTheSplitStepAsWrittenBitForBit) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  for (int size = 2; size <= 8192; size *= 2) {
    const int n = size / 2;
    for (int notinverse : {1, 0}) {
      SCOPED_TRACE("N=" + std::to_string(size) + (notinverse != 0 ? " forward" : " inverse"));
      const std::vector<float> input = random_floats(static_cast<std::size_t>(size), seed + 11u * static_cast<std::uint32_t>(size));
      std::vector<float> expected = input;
      written_real(n, expected.data(), notinverse);
      std::vector<float> scratch(4 * static_cast<std::size_t>(size));
      std::vector<float> machine = input;
      if (notinverse != 0) {
        fftRealfast(size, machine.data(), scratch.data());
      } else {
        ifftRealfast(size, machine.data(), scratch.data());
      }
      EXPECT_TRUE(same_bits(machine.data(), expected.data(), expected.size())) << "public transform";
      std::vector<float> plain = input;
      realfftPlain(n, plain.data(), notinverse, scratch.data());
      EXPECT_TRUE(same_bits(plain.data(), expected.data(), expected.size())) << "plain path";
      fftReleaseScratch(scratch.data(), 4L * size);
    }
  }
}

}  // namespace
}  // namespace pulsor::fft::testing
