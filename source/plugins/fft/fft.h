/* SPDX-License-Identifier: MIT */
/* In-place single-precision FFTs (complex and real) with a process-wide cache
 * of twiddle tables built in caller-supplied scratch memory. */
#ifndef PLUGINS_FFT_FFT_H
#define PLUGINS_FFT_FFT_H

#ifdef __cplusplus
extern "C" {
#endif

/* n complex points = 2n floats, (re, im) interleaved, transformed in place.
 * Forward (notinverse != 0) uses the positive exponent and is unscaled;
 * inverse (notinverse == 0) uses the negative exponent and scales by 1/n.
 * PtrMemory: caller-owned scratch of at least 8 * n floats for this size only. */
void fftComplex(int n, float* a, int notinverse, float* PtrMemory);

/* n complex points = 2n floats holding 2n real samples (forward) or their
 * packed real spectrum (inverse). */
void realfft(int n, float* a, int notinverse, float* PtrMemory);

/* Forward real transform of n real samples (n a power of two, >= 2) into the
 * packed real spectrum: float 0 DC, float 1 Nyquist, floats 2k, 2k+1 bin k.
 * PtrMemory holds at least 4 * n floats. */
void fftRealfast(int n, float* r, float* PtrMemory);

/* Inverse of fftRealfast, scaling included. */
void ifftRealfast(int n, float* rc, float* PtrMemory);

/* Forgets every cached twiddle table that lives in the numFloats floats at
 * PtrMemory. Call it before releasing a scratch block. */
void fftReleaseScratch(const float* PtrMemory, long numFloats);

#ifdef __cplusplus
}
#endif

#endif /* PLUGINS_FFT_FFT_H */
