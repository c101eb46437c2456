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

// The same permutation for 2^10 ... 2^19 points, visiting only the pairs
// that move. Split the b index bits as p = (A, M, B): A the top m bits, B the
// bottom m bits, M the middle bit when b is odd. Then rev(p) = (rev(B), M,
// rev(A)), and p < rev(p) exactly when A < rev(B) (when A = rev(B), p is its
// own reverse). So for every A ("top") and every C = rev(B) above A
// ("upper"), the points (A, M, rev(C)) and (C, M, rev(A)) swap: no test on the data, one swap per
// pair. rev on m bits comes from the 9-bit table. Other lengths go to
// bitrev_loop.
void bitrev_blocked(float* x, int length) {
  int bits = 0;
  while ((1 << bits) < length) {
    ++bits;
  }
  const int m = bits / 2;
  if (bits < 10 || m > 9) {
    bitrev_loop(x, length);
    return;
  }
  const int middle_values = 1 << (bits - 2 * m);  // 1 or 2
  const int top_shift = bits - m;                 // A and C sit above this bit
  const int count = 1 << m;
  const auto reverse_m = [m](int v) { return kReverse9.value[v] >> (9 - m); };
  for (int middle = 0; middle < middle_values; ++middle) {
    const int mid = middle << m;
    for (int top = 0; top < count; ++top) {
      const int rev_top = reverse_m(top);
      for (int upper = top + 1; upper < count; ++upper) {
        const int p = (top << top_shift) | mid | reverse_m(upper);
        const int q = (upper << top_shift) | mid | rev_top;
        swap_points(x, 2 * p, 2 * q);
      }
    }
  }
}

}  // namespace pulsor::fft
