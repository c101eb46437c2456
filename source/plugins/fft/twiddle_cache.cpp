// SPDX-License-Identifier: MIT
// The process-wide twiddle cache: eight entries keyed by (size, direction),
// filled round robin, each pointing at a table built in a caller's scratch
// block. Single-threaded by contract; nothing here takes a lock.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "plugins/fft/fft.h"
#include "plugins/fft/fft_internal.h"

namespace pulsor::fft {

CacheEntry c[kCacheEntries];
int ncount = 0;
float* twiddle = nullptr;

// A hit needs the size (the stored low 16 bits widened with their sign), the
// direction flag as an integer, and a table: empty or forgotten entries carry a
// null pointer and never match, so a lookup can only select a table that was
// built and whose block has not been released.
int cache_find(int n, int notinverse) {
  for (int e = 0; e < kCacheEntries; ++e) {
    if (static_cast<int>(c[e].ncache) == n && c[e].ffttype == notinverse && c[e].twiddle != nullptr) {
      return e;
    }
  }
  return -1;
}

void maketwiddle(int n, int notinverse, float* PtrMemory) {
  // Lookup: a hit selects the table and writes nothing else.
  const int hit = cache_find(n, notinverse);
  if (hit >= 0) {
    twiddle = c[hit].twiddle;
    return;
  }

  // Without a block there is nowhere to build: claim nothing and leave the
  // selection null, which the transforms read as "do not run".
  if (PtrMemory == nullptr) {
    twiddle = nullptr;
    return;
  }

  // Claim entry ncount and its slot, then advance round robin.
  const int e = ncount;
  float* table = PtrMemory + static_cast<std::ptrdiff_t>(e) * n;
  c[e].ncache = static_cast<std::int16_t>(n);
  c[e].twiddle = table;
  c[e].ffttype = notinverse;
  twiddle = table;
  ncount = (e + 1) % kCacheEntries;

  // Build the n/2 values in double, rounding each to single on store; value k
  // rotates the stored value k-1 so the error stays one rounding per step
  // from the stored neighbour. The slot holds n floats, so for n = 1 (no
  // value at all, n/2 = 0) nothing is written: storing value 0 there would
  // put its imaginary part into the next slot.
  double arg = 6.283185307179586 / static_cast<double>(n);
  if (notinverse == 0) {
    arg = -arg;
  }
  if (n < 2) {
    return;
  }
  table[0] = 1.0f;
  table[1] = 0.0f;
  if (n < 4) {
    return;
  }
  const double cos_arg = std::cos(arg);
  const double sin_arg = std::sin(arg);
  table[2] = static_cast<float>(cos_arg);
  table[3] = static_cast<float>(sin_arg);
  for (int k = 2; k < n / 2; ++k) {
    const double re = table[2 * k - 2];
    const double im = table[2 * k - 1];
    table[2 * k] = static_cast<float>(re * cos_arg - im * sin_arg);
    table[2 * k + 1] = static_cast<float>(re * sin_arg + im * cos_arg);
  }
}

void cache_reset_for_tests() {
  for (CacheEntry& entry : c) {
    entry = CacheEntry{0, nullptr, 0};
  }
  ncount = 0;
  twiddle = nullptr;
}

}  // namespace pulsor::fft

// Forgets every entry whose table starts inside [PtrMemory, PtrMemory +
// numFloats). Tables never straddle a block (a table fills one slot of the
// block it was built in), so testing the start address is enough. The
// forgotten entry becomes empty; ncount does not move, so round robin goes on
// as if the entry had been filled.
extern "C" void fftReleaseScratch(const float* PtrMemory, long numFloats) {
  using namespace pulsor::fft;
  if (PtrMemory == nullptr || numFloats <= 0) {
    return;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(PtrMemory);
  const auto end = begin + static_cast<std::uintptr_t>(numFloats) * sizeof(float);
  for (CacheEntry& entry : c) {
    const auto at = reinterpret_cast<std::uintptr_t>(entry.twiddle);
    if (entry.twiddle != nullptr && at >= begin && at < end) {
      entry = CacheEntry{0, nullptr, 0};
    }
  }
  const auto current = reinterpret_cast<std::uintptr_t>(twiddle);
  if (twiddle != nullptr && current >= begin && current < end) {
    twiddle = nullptr;
  }
}
