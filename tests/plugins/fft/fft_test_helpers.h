// SPDX-License-Identifier: MIT
// Shared pieces of the transform tests: a fixture that starts every test from
// the cache's state at load, scratch blocks with guard zones, and replayable
// random data.
#ifndef TESTS_PLUGINS_FFT_FFT_TEST_HELPERS_H
#define TESTS_PLUGINS_FFT_FFT_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plugins/fft/fft.h"
#include "plugins/fft/fft_internal.h"

namespace pulsor::fft::testing {

// Every test begins and ends with an empty cache, so that no entry points
// into a block that an earlier test has freed.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cache_reset_for_tests(); }
  void TearDown() override { cache_reset_for_tests(); }
};

// One lookup as a transform makes it, ended at once: the table selected, or
// null. The pointer stays meaningful while no other thread changes the cache.
inline const float* lookup(int n, int notinverse, float* block) {
  const TableUse use = maketwiddle(n, notinverse, block);
  release_twiddle(use);
  return use.table;
}

// The seed of the random data: 20261222 unless PULSOR_TEST_SEED is set.
inline std::uint32_t test_seed() {
  const char* text = std::getenv("PULSOR_TEST_SEED");
  return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : 20261222u;
}

inline std::string seed_note(std::uint32_t seed) { return "seed=" + std::to_string(seed); }

// count floats uniform in [-1, 1].
inline std::vector<float> random_floats(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> out(count);
  for (float& v : out) {
    v = dist(rng);
  }
  return out;
}

// A float array of `size` usable floats between two guard zones filled with a
// recognisable NaN pattern; intact() tells whether anything wrote outside.
class Guarded {
 public:
  static constexpr std::size_t kGuard = 64;
  explicit Guarded(std::size_t size) : size_(size), storage_(size + 2 * kGuard) {
    for (float& v : storage_) {
      v = guard_value();
    }
  }
  float* data() { return storage_.data() + kGuard; }
  std::size_t size() const { return size_; }
  bool intact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (!is_guard(storage_[i]) || !is_guard(storage_[kGuard + size_ + i])) {
        return false;
      }
    }
    return true;
  }
  static float guard_value() {
    const std::uint32_t bits = 0x7fc0dead;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  static bool is_guard(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0x7fc0deadu;
  }

 private:
  std::size_t size_;
  std::vector<float> storage_;
};

inline bool same_bits(const float* a, const float* b, std::size_t count) {
  return std::memcmp(a, b, count * sizeof(float)) == 0;
}

// Bit-identical, except that two NaNs count as equal whatever their sign and
// payload: the compiler may commute the operands of an addition or turn
// -a + b into b - a, which changes no other value but may change which NaN
// comes out.
inline bool same_bits_or_both_nan(const float* a, const float* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      return false;
    }
  }
  return true;
}

// Each butterfly kernel forced in turn, for the tests that hold every kernel
// the machine runs against the plain path; the machine's own choice comes
// back after each test.
struct KernelCase {
  const char* name;
  Kernel kernel;
};

inline const KernelCase kKernels[] = {{"sse2", Kernel::sse2}, {"avx", Kernel::avx}, {"avx512", Kernel::avx512}};

inline std::string kernel_name(const ::testing::TestParamInfo<KernelCase>& param_info) {
  return param_info.param.name;
}

class KernelTest : public CacheTest, public ::testing::WithParamInterface<KernelCase> {
 protected:
  void TearDown() override {
    force_kernel_for_tests(saved_);
    CacheTest::TearDown();
  }
  Kernel saved_ = active_kernel();
};

// A transform with the signature of fftComplex and realfft.
using Transform = void (*)(int n, float* a, int notinverse, float* PtrMemory);

// Runs `fast` and then `plain` on copies of the 2n floats of `input`, with one
// scratch block (the first builds the table, the second hits it), and
// compares every float: bit for bit, or with NaNs alike when `nans_alike`.
inline bool fast_matches_plain(Transform fast, Transform plain, int n, int notinverse,
                               const std::vector<float>& input, bool nans_alike) {
  std::vector<float> a = input;
  std::vector<float> b = input;
  std::vector<float> scratch(8 * static_cast<std::size_t>(n));
  fast(n, a.data(), notinverse, scratch.data());
  plain(n, b.data(), notinverse, scratch.data());
  fftReleaseScratch(scratch.data(), 8L * n);
  return nans_alike ? same_bits_or_both_nan(a.data(), b.data(), a.size())
                    : same_bits(a.data(), b.data(), a.size());
}

// `fast` against `plain` on random data for every power of two n = 1 ... 8192
// in both directions; seed_mul varies the data from one test to the next.
inline void expect_every_size_matches_plain(Transform fast, Transform plain, std::uint32_t seed_mul) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  for (int n = 1; n <= 8192; n *= 2) {
    for (int notinverse : {1, 0}) {
      SCOPED_TRACE("n=" + std::to_string(n) + (notinverse != 0 ? " forward" : " inverse"));
      const std::vector<float> input =
          random_floats(2 * static_cast<std::size_t>(n), seed ^ (seed_mul * static_cast<std::uint32_t>(n)));
      ASSERT_TRUE(fast_matches_plain(fast, plain, n, notinverse, input, false));
    }
  }
}

// `count` floats drawn from signed zeros, +-1, infinities, a subnormal and
// -3.5; value i is special (i * mul + i / div) % 8, so that the neighbours of
// a butterfly differ from size to size.
inline std::vector<float> special_floats(std::size_t count, std::size_t mul, std::size_t div) {
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, INFINITY, -INFINITY, 1e-40f, -3.5f};
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = specials[(i * mul + i / div) % 8];
  }
  return out;
}

inline int log2_of(int n) {
  int b = 0;
  while ((1 << b) < n) {
    ++b;
  }
  return b;
}

}  // namespace pulsor::fft::testing

#endif  // TESTS_PLUGINS_FFT_FFT_TEST_HELPERS_H
