// SPDX-License-Identifier: MIT
// Bit-reversal permutations of interleaved complex points: straight-line swap
// sequences for 4 ... 512 points, generated into bitrev512.inc, and the
// reverse-carry loop for larger sizes.
#include <cstdint>
#include <cstring>

#include "plugins/fft/fft_internal.h"

namespace pulsor::fft {
namespace {

// Swaps the points whose real parts sit at floats i and j. Both floats of a
// point move as one 64-bit word; with constant i and j this is two loads and
// two stores at fixed offsets.
inline void swap_points(float* x, int i, int j) {
  std::uint64_t pi;
  std::uint64_t pj;
  std::memcpy(&pi, x + i, sizeof pi);
  std::memcpy(&pj, x + j, sizeof pj);
  std::memcpy(x + i, &pj, sizeof pj);
  std::memcpy(x + j, &pi, sizeof pi);
}

#include "plugins/fft/bitrev512.inc"

// rev_9(i) for i = 0 ... 511, computed at compile time.
struct Reverse9 {
  std::uint16_t value[512];
  constexpr Reverse9() : value() {
    for (int i = 0; i < 512; ++i) {
      int r = 0;
      for (int bit = 0; bit < 9; ++bit) {
        r |= ((i >> bit) & 1) << (8 - bit);
      }
      value[i] = static_cast<std::uint16_t>(r);
    }
  }
};
constexpr Reverse9 kReverse9{};

}  // namespace

// An exact match on the length picks the sequence; every other length,
// 1 and 2 included (their permutation is the identity), leaves x untouched.
void bitrev512(float* x, int length) {
  switch (length) {
    case 4: bitrev512_4(x); break;
    case 8: bitrev512_8(x); break;
    case 16: bitrev512_16(x); break;
    case 32: bitrev512_32(x); break;
    case 64: bitrev512_64(x); break;
    case 128: bitrev512_128(x); break;
    case 256: bitrev512_256(x); break;
    case 512: bitrev512_512(x); break;
    default: break;
  }
}

// Walks p upward while q = rev(p) is kept by adding one at the most
// significant bit and carrying toward the least significant one; each pair is
// swapped once, when q > p. Only for power-of-two lengths: the callers check.
void bitrev_loop(float* x, int length) {
  int q = 0;
  for (int p = 0; p < length; ++p) {
    if (q > p) {
      swap_points(x, 2 * p, 2 * q);
    }
    int bit = length >> 1;
    while (bit != 0 && (q & bit) != 0) {
      q ^= bit;
      bit >>= 1;
    }
    q |= bit;
  }
}

// The same permutation for 2^10 ... 2^18 points, without the reverse-carry
// loop's data-dependent inner loop: with p = hi * 512 + lo (hi of e = b - 9
// bits), rev_b(p) = rev_9(lo) * 2^e + rev_e(hi), both parts read from one
// 512-entry table. Larger or smaller lengths go to bitrev_loop.
void bitrev_blocked(float* x, int length) {
  int bits = 0;
  while ((1 << bits) < length) {
    ++bits;
  }
  const int high_bits = bits - 9;
  if (high_bits < 1 || high_bits > 9) {
    bitrev_loop(x, length);
    return;
  }
  for (int hi = 0; hi < (1 << high_bits); ++hi) {
    const int rev_hi = kReverse9.value[hi] >> (9 - high_bits);
    for (int lo = 0; lo < 512; ++lo) {
      const int p = (hi << 9) | lo;
      const int q = (kReverse9.value[lo] << high_bits) | rev_hi;
      if (q > p) {
        swap_points(x, 2 * p, 2 * q);
      }
    }
  }
}

}  // namespace pulsor::fft
