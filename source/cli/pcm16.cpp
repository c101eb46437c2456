// SPDX-License-Identifier: MIT
#include "cli/pcm16.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cli/cpu_features.h"

namespace pulsor::cli {
namespace {

// Turns 16-bit samples into floats with one plain, one SSE2 and one AVX-512 loop for each of two
// jobs, scaling one channel and mixing two. A caller asks scale_mono_kernel or mix_stereo_kernel
// for a function pointer, and choose settles which loop that is. The vector loops take whole
// blocks and leave the remaining frames to the plain loop, so the frame count need not be a
// multiple of the block.
void scale_plain(const short* in, int64_t frames, float* out) {
    for (int64_t f = 0; f < frames; ++f) out[f] = in[f] * 0x1p-15f;
}

void mix_plain(const short* in, int64_t frames, float* out) {
    // The sum is made in int, so two samples of -32768 give -65536 and then -1.0 instead of
    // wrapping.
    for (int64_t f = 0; f < frames; ++f)
        out[f] = static_cast<float>(in[2 * f] + in[2 * f + 1]) * 0x1p-16f;
}

#if defined(__x86_64__)
void scale_sse2(const short* in, int64_t frames, float* out) {
    int64_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f));
        // Each 16-bit value into the top of a 32-bit lane, shifted back down with its sign.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        _mm_storeu_ps(out + f, _mm_mul_ps(_mm_cvtepi32_ps(lo), _mm_set1_ps(0x1p-15f)));
        _mm_storeu_ps(out + f + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), _mm_set1_ps(0x1p-15f)));
    }
    // With 19 frames the loop above does 16 and this call the last 3.
    scale_plain(in + f, frames - f, out + f);
}

void mix_sse2(const short* in, int64_t frames, float* out) {
    int64_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * f));
        // The multiply by one is there for the pairwise add, which widens to 32 bits; a 16-bit add
        // would overflow on two loud samples.
        const __m128i sums = _mm_madd_epi16(x, _mm_set1_epi16(1));  // l + r of each frame
        _mm_storeu_ps(out + f, _mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_set1_ps(0x1p-16f)));
    }
    mix_plain(in + 2 * f, frames - f, out + f);
}

// GCC 12 warns about the undefined source operand inside its own AVX-512
// intrinsics (its bug 105593); the operand is masked off and never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The attribute allows AVX-512 in this function alone, so it may run only after runs_avx512bw()
// has said yes.
__attribute__((target("avx512f,avx512bw"))) void scale_avx512(const short* in, int64_t frames,
                                                              float* out) {
    int64_t f = 0;
    for (; f + 16 <= frames; f += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + f));
        const __m512 v = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(x));
        _mm512_storeu_ps(out + f, _mm512_mul_ps(v, _mm512_set1_ps(0x1p-15f)));
    }
    scale_plain(in + f, frames - f, out + f);
}

__attribute__((target("avx512f,avx512bw"))) void mix_avx512(const short* in, int64_t frames,
                                                            float* out) {
    int64_t f = 0;
    for (; f + 16 <= frames; f += 16) {
        const __m512i x = _mm512_loadu_si512(in + 2 * f);
        // Neighbouring pairs are added in place, so the 16 sums come out in frame order without a
        // shuffle.
        const __m512i sums = _mm512_madd_epi16(x, _mm512_set1_epi16(1));  // l + r of each frame
        _mm512_storeu_ps(out + f,
                         _mm512_mul_ps(_mm512_cvtepi32_ps(sums), _mm512_set1_ps(0x1p-16f)));
    }
    mix_plain(in + 2 * f, frames - f, out + f);
}

#pragma GCC diagnostic pop
#endif

template <Pcm16Function Plain, Pcm16Function Sse2, Pcm16Function Avx512>
Pcm16Function choose(Pcm16Kernel kernel) {
    switch (kernel) {
        case Pcm16Kernel::plain:
            return Plain;
#if defined(__x86_64__)
        case Pcm16Kernel::sse2:
            // SSE2 is part of every x86-64 processor, so no check is needed.
            return Sse2;
        case Pcm16Kernel::avx512:
            // A kernel asked for by name yields null where it cannot run, while `best` falls back
            // to SSE2.
            return runs_avx512bw() ? Avx512 : nullptr;
        case Pcm16Kernel::best:
            return runs_avx512bw() ? Avx512 : Sse2;
#else
        case Pcm16Kernel::best:
            return Plain;
#endif
        default:
            return nullptr;
    }
}

}  // namespace

#if defined(__x86_64__)
Pcm16Function scale_mono_kernel(Pcm16Kernel kernel) {
    return choose<scale_plain, scale_sse2, scale_avx512>(kernel);
}
Pcm16Function mix_stereo_kernel(Pcm16Kernel kernel) {
    return choose<mix_plain, mix_sse2, mix_avx512>(kernel);
}
#else
Pcm16Function scale_mono_kernel(Pcm16Kernel kernel) {
    // The null arguments are never returned by name here: sse2 and avx512 reach the default case.
    return choose<scale_plain, nullptr, nullptr>(kernel);
}
Pcm16Function mix_stereo_kernel(Pcm16Kernel kernel) {
    return choose<mix_plain, nullptr, nullptr>(kernel);
}
#endif

}  // namespace pulsor::cli
