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

}  // namespace pulsor::fft
