// SPDX-License-Identifier: MIT
// Private to source/plugins/fft and its tests: the twiddle cache, the two
// bit-reversal paths, and the plain reference transforms that the fast paths
// must match bit for bit. Nothing here is part of the bundle's interface.
#ifndef PLUGINS_FFT_FFT_INTERNAL_H
#define PLUGINS_FFT_FFT_INTERNAL_H

#include <cstdint>

namespace pulsor::fft {

// A snapshot of one twiddle-cache entry (tests read the cache through
// cache_entry). An empty entry has ncache 0, twiddle null and ffttype 0; a
// lookup never matches an entry whose table pointer is null.
struct CacheEntry {
  std::int16_t ncache;  // transform size n (complex points), low 16 bits
  float* twiddle;       // the table: n/2 complex values = n floats, in a caller's block
  int ffttype;          // the notinverse flag the table was built for, as passed
};

constexpr int kCacheEntries = 8;

// A table selected for one transform. `pinned` is the entry whose reference
// count the selection holds (a table in another caller's block), or -1 (a
// table in the caller's own block, or none). Pass it to release_twiddle when
// the transform is done.
struct TableUse {
  const float* table;  // null: no table could be had, do not transform
  int pinned;
};

// Finds or builds the table for (n, notinverse). The table is null when the
// lookup missed and PtrMemory is null (no table is claimed or built then).
// On a miss with a block, the table goes into slot next of PtrMemory (floats
// next*n ... next*n + n - 1, next being cache_next() before the call), never
// outside it. Safe on any number of threads: hits take no lock; a miss takes
// the cache's lock while it claims and builds.
TableUse maketwiddle(int n, int notinverse, float* PtrMemory);

// Ends the use of a table that maketwiddle selected: gives back the pin of a
// shared table; nothing to do for a table in the caller's own block.
void release_pin(int entry);
inline void release_twiddle(TableUse use) {
  if (use.pinned >= 0) {
    release_pin(use.pinned);
  }
}

// Index of the entry that a lookup for (n, notinverse) would hit, or -1.
// Reads the cache only.
int cache_find(int n, int notinverse);

// The cache state, for tests: entry e as it stands, and the entry that the
// next miss fills (0 ... 7).
CacheEntry cache_entry(int e);
int cache_next();

// The lock that every change to the cache holds; a spin lock that calls
// nothing.
void cache_lock();
void cache_unlock();

// The lock of the rotation and stage tables' one-time builds, a spin lock of
// its own: those builds happen during a transform that may hold a pin,
// which a release waits for with the cache's lock held.
void static_tables_lock();
void static_tables_unlock();

// Empties every entry (tests start from the state at load).
void cache_reset_for_tests();

// True when n is a power of two of at least 1: the sizes the transforms accept.
inline bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

// log2(n) for a power of two n.
inline int log2_of_power_of_two(int n) { return __builtin_ctz(static_cast<unsigned>(n)); }

// The fixed swap sequences for length 4, 8, ..., 512; any other length is a no-op.
void bitrev512(float* x, int length);

// The general reverse-carry bit-reversal for any power-of-two length.
void bitrev_loop(float* x, int length);

// The same permutation, faster for 1024 ... 524288 points (pairs only);
// other lengths are passed on to bitrev_loop.
void bitrev_blocked(float* x, int length);

// The plain reference paths: scalar, one butterfly and one bin at a time, in
// the textbook loop order. The public entry points give bit-identical results
// (NaNs aside: which NaN comes out of an operation is not pinned down, since
// the compiler may commute the operands of an addition).
void fftComplexPlain(int n, float* a, int notinverse, float* PtrMemory);
void realfftPlain(int n, float* a, int notinverse, float* PtrMemory);
// The plain complex transform with its table given (n a power of two).
void fftComplexPlainWith(int n, float* a, int notinverse, const float* table);

// The real transform's rotation recurrence, (wr, wi) ~ (cos k*theta,
// sin k*theta) for the bins k = 1, 2, ..., run ahead into caller arrays. Its
// steps form one serial chain of dependent double operations; the vector
// butterfly kernels take one step now and then between their own independent
// operations, so that the chain's latency hides behind the complex FFT that
// precedes the split step (and, under the AVX kernel, behind the split step's
// first bins, whose rotations are ready). The values are those of the split
// step's own recurrence, step for step.
struct RotationChain {
  double wr;
  double wi;
  double wpr;
  double wpi;
  double* wr_at;  // mask + 1 values: the rotation of bin k is at (k - 1) & mask
  double* wi_at;
  int done;   // steps taken: the rotations of bins 1 ... done are written
  int count;  // steps to take (the split step may raise it later)
  int mask;   // array length - 1, a power of two less one; the arrays are a
              // ring when count exceeds their length

  inline void step() {
    if (done < count) {
      wr_at[done & mask] = wr;
      wi_at[done & mask] = wi;
      const double wtemp = wr;
      wr = wtemp * wpr - wi * wpi + wr;
      wi = wi * wpr + wtemp * wpi + wi;
      ++done;
    }
  }
  inline void finish() {
    while (done < count) {
      step();
    }
  }
};

// The split step's rotations of the forward real transform of n complex
// points, the values of RotationChain step for step (bin k at index k - 1,
// n/2 - 1 bins), built once per size in static storage on first use (under
// the static tables' lock, published with release) and kept for the life of the
// process, so that they need no lifetime rule. Null outside the sizes that
// have a table (n = 16 ... kMaxRotationTablePoints).
constexpr int kMaxRotationTablePoints = 4096;
struct Rotations {
  const double* wr;
  const double* wi;
};
Rotations forward_rotations(int n);

// The chain of the split step of angle theta, writing `count` steps into
// arrays of `length` values (a power of two).
RotationChain start_chain(double theta, double* wr_at, double* wi_at, int count, int length);

// fftComplex with its table given (n a power of two, table the one for
// (n, notinverse)), taking steps of `chain` inside the butterfly loops. The
// chain is not finished on return.
void fftComplexWithChain(int n, float* a, int notinverse, const float* table, RotationChain* chain);

// Writes the twiddle table of (n, notinverse) into table (n floats): the
// values every cached table holds, built the same way wherever they go.
void build_twiddle_table(float* table, int n, int notinverse);

// The forward twiddles of n complex points rearranged stage by stage for the
// AVX-512 passes: for each half-span H = 1, 2, 4, ..., n/2, the H twiddles
// q = 0 ... H-1 of that stage (table value q * n / (2H)) as lane pairs, at
// floats 4H ... 6H - 1 the pairs (ur, ur) and at 6H ... 8H - 1 the pairs
// (-uc, uc), so that eight consecutive twiddles of a stage are one aligned
// 64-byte load each. 4n floats per size, in static storage, built once per
// size on first use (under the static tables' lock) and kept for the life of the
// process. Null outside n = kMinStagePoints ... kMaxStagePoints.
constexpr int kMinStagePoints = 64;
constexpr int kMaxStagePoints = 4096;
const float* forward_stage_twiddles(int n);

// The forward complex transform of n = kMinStagePoints ... kMaxStagePoints
// points with AVX-512, bit reversal included: the permutation and the first
// three stages in one pass over 8 x 8 tiles, then the other stages two or
// three at a time, every butterfly as the plain kernel computes it. Runs only
// where the processor has AVX-512F.
void forward_passes_avx512(int n, float* a, const float* stage_twiddles);

// Which butterfly kernel the public fftComplex runs on this machine.
enum class Kernel { plain, sse2, avx, avx512 };
Kernel active_kernel();
// Forces a kernel (tests compare each available one with the plain path).
// Returns false, and changes nothing, when the CPU cannot run it.
bool force_kernel_for_tests(Kernel k);

}  // namespace pulsor::fft

#endif  // PLUGINS_FFT_FFT_INTERNAL_H
