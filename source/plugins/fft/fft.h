/* SPDX-License-Identifier: MIT */
/* In-place single-precision FFTs (complex and real) with a process-wide cache
 * of twiddle tables built in caller-supplied scratch memory.
 *
 * Lengths. `n` of fftComplex and realfft counts complex points: the array
 * holds 2n floats, (re, im) interleaved, point k in floats 2k and 2k + 1.
 * `n` of fftRealfast and ifftRealfast counts real samples: the array holds n
 * floats. Sizes must be powers of two (at least 1 complex point, at least 2
 * real samples). Any other size, zero and negative sizes included, is refused:
 * the call returns without reading or writing the array, the scratch block or
 * the cache.
 *
 * Sign and scaling. Forward (notinverse != 0) uses the POSITIVE exponent,
 * X_k = sum_j x_j e^(+2 pi i jk/n), and is unscaled. Inverse (notinverse == 0)
 * uses the negative exponent and multiplies by 1/n (one reciprocal, rounded to
 * single, then one product per float), so forward then inverse returns the
 * input to single-precision accuracy. Pass exactly 1 or 0: the flag is part of
 * the cache key as an integer, so 2 would build and keep a separate table.
 *
 * Packed real spectrum (fftRealfast output, ifftRealfast input), n floats:
 *   float 0        F_0, the DC value (real)
 *   float 1        F_(n/2), the Nyquist value (real) -- not the imaginary part of F_0
 *   floats 2k, 2k+1  Re F_k, Im F_k for k = 1 ... n/2 - 1
 * Bins above n/2 are the conjugates of those below and are not stored.
 *
 * Precision. Data and butterflies are single precision; the real transform's
 * split step uses a double-precision rotation recurrence and forms its results
 * in double before rounding them to single. The results do not depend on the
 * CPU: the vector paths chosen at run time give the same bits as the scalar
 * path, and no fused multiply-adds are used.
 *
 * In place, no allocation. Every transform works in the caller's array and
 * allocates nothing and may run on a real-time thread; only a cache miss
 * takes a lock (see Threads).
 *
 * Scratch block (PtrMemory). Caller-owned, at least 8 * m floats where m is
 * the number of complex points of the underlying complex transform (m = n for
 * fftComplex and realfft, m = n/2 for fftRealfast and ifftRealfast: 4n floats).
 * It serves one size only: pass a separate block for each size. The cache
 * builds tables there, in slots of m floats, and never writes outside the block;
 * the caller must not write into the block while it holds cached tables.
 * A null PtrMemory is accepted: the transform runs if the table it needs is
 * already cached (built in someone else's block), and otherwise returns
 * leaving the array untouched.
 *
 * Process-wide cache. Eight tables, keyed by (size, direction), replaced round
 * robin, shared by every caller in the process: a caller whose key is cached
 * uses the table in the block of whoever built it and writes nothing into its
 * own block. Hence the rule for releasing memory: call fftReleaseScratch on a
 * block before freeing or reusing it, so that no later lookup hands out a
 * table that lives there. Sizes above 32767 complex points are never found
 * in the cache; each such transform rebuilds its table (correct, but slower).
 *
 * Rotation tables. The forward real transform of 32 ... 8192 samples reads
 * its split step's rotations from a table per size, in static storage (64
 * KiB in all), built on the first transform of that size under a spin lock
 * of the static tables' own and kept for the life of the process.
 *
 * Stage tables. Where the processor has AVX-512, the forward complex
 * transform of 64 ... 4096 points (the real one of 128 ... 8192 samples)
 * reads its twiddles from a copy laid out stage by stage, in static storage
 * (4n floats per size, 127 KiB for all sizes), built on the first forward
 * transform of that size under the static tables' lock and kept for the life
 * of the process. The cached table is still looked up first, so the cache and the
 * refusal of a call without a table behave as described above.
 *
 * Threads. Transforms may run on any number of threads at once, each with
 * its own array and scratch block (a block is used by one thread at a time,
 * as its array is). A cache hit takes no lock; a miss takes the cache's spin
 * lock while it claims an entry and builds. A table in another caller's
 * block is pinned for the length of the transform, and fftReleaseScratch
 * waits until no other thread uses a table in the block it releases.
 */
#ifndef PLUGINS_FFT_FFT_H
#define PLUGINS_FFT_FFT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Complex FFT of n points (2n floats) in place. Scratch: 8 * n floats. */
void fftComplex(int n, float* a, int notinverse, float* PtrMemory);

/* Real FFT through one complex FFT of n points: a holds 2n floats, the 2n real
 * samples (forward) or their packed real spectrum (inverse). Scratch: 8 * n
 * floats. */
void realfft(int n, float* a, int notinverse, float* PtrMemory);

/* Forward real transform of n real samples into the packed real spectrum, in
 * place (realfft(n/2, r, 1, PtrMemory)). Scratch: 4 * n floats. */
void fftRealfast(int n, float* r, float* PtrMemory);

/* Inverse of fftRealfast, 1/n scaling included: the packed real spectrum of n
 * samples in rc is replaced by the samples (realfft(n/2, rc, 0, PtrMemory)). */
void ifftRealfast(int n, float* rc, float* PtrMemory);

/* Forgets every cached twiddle table whose first float lies in the numFloats
 * floats starting at PtrMemory; later lookups of those keys miss and rebuild
 * in the caller's block. Entries elsewhere, and the round-robin position, are
 * kept; nothing is written into the block. A null pointer or numFloats <= 0
 * does nothing. Call it before freeing or reusing a scratch block (for a unit:
 * fftReleaseScratch(memFFT, 8 * FFTSize), then free memFFT), not while a
 * transform passes that block. It waits until transforms on other threads
 * that use a table in the block are done; not for the real-time path. */
void fftReleaseScratch(const float* PtrMemory, long numFloats);

#ifdef __cplusplus
}
#endif

#endif /* PLUGINS_FFT_FFT_H */
