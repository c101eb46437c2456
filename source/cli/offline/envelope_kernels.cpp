// SPDX-License-Identifier: MIT
#include "cli/offline/envelope_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The lane helpers take and give vectors wider than the baseline's
// registers; they are always inlined into the kernel of their width, so no
// call ever passes one.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "cli/cpu_features.h"

namespace pulsor::cli::offline {
namespace {

// Lanes of the widest kernel: the scratch is sized for it.
constexpr int kMaxLanes = 16;

namespace plain {

// log(1 + y) for y >= 0, correct to float rounding, without a library
// call: y = 2 atanh(s) with s = y / (2 + y) for small y (no cancellation),
// or, above, log(m 2^e) = e log 2 + 2 atanh((m - 1) / (m + 1)) with 1 + y
// formed exactly in double and m in [1/sqrt 2, sqrt 2). |s| <= 0.172 either
// way, where seven terms of the odd series leave an error far below a
// float's last bit.
float log1p_fast(float y) {
    if (!(y < 0x1p29f)) return std::log1p(y);  // huge, infinite or not a number
    const double d = y;
    double s, scaled_e;
    if (d < 0.5) {
        s = d / (2.0 + d);
        scaled_e = 0.0;
    } else {
        const double t = 1.0 + d;
        uint64_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        // Exponent relative to sqrt(1/2), so that the mantissa lands in [1/sqrt 2, sqrt 2).
        const uint64_t shifted = bits - 0x3fe6a09e667f3bcdull;
        const int64_t e = static_cast<int64_t>(shifted >> 52);
        bits -= static_cast<uint64_t>(e) << 52;
        double m;
        std::memcpy(&m, &bits, sizeof m);
        s = (m - 1.0) / (m + 1.0);
        scaled_e = static_cast<double>(e) * 0.69314718055994530942;
    }
    const double s2 = s * s;
    const double series =
        1.0 +
        s2 * (1.0 / 3 +
              s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 * (1.0 / 11 + s2 * (1.0 / 13))))));
    return static_cast<float>(scaled_e + 2.0 * s * series);
}

// The complex transform of n/2 points, its input given in bit-reversed
// order, held as separate real and imaginary arrays so that the butterflies
// of a stage run over contiguous memory.
void transform(const EnvelopePlan& p, float* __restrict re, float* __restrict im) {
    const int m = p.n / 2;
    for (int i = 0; i + 1 < m; i += 2) {
        const float ar = re[i], ai = im[i];
        re[i] = ar + re[i + 1], im[i] = ai + im[i + 1];
        re[i + 1] = ar - re[i + 1], im[i + 1] = ai - im[i + 1];
    }
    for (int len = 4, at = 1; len <= m; at += len / 2, len <<= 1) {
        const int half = len / 2;
        const float* __restrict wr = p.twiddle_re.data() + at;
        const float* __restrict wi = p.twiddle_im.data() + at;
        for (int i = 0; i < m; i += len) {
            float* __restrict ur = re + i;
            float* __restrict ui = im + i;
            float* __restrict vr = re + i + half;
            float* __restrict vi = im + i + half;
            for (int k = 0; k < half; ++k) {
                const float tr = wr[k] * vr[k] - wi[k] * vi[k];
                const float ti = wr[k] * vi[k] + wi[k] * vr[k];
                vr[k] = ur[k] - tr, vi[k] = ui[k] - ti;
                ur[k] += tr, ui[k] += ti;
            }
        }
    }
}

// |X[k]|, k = 1..bins, of the windowed frame (zero beyond the window) into
// `magnitude`: the even samples as the real part and the odd ones as the
// imaginary part of one transform of n/2 points, split into the spectrum of
// the real frame.
void spectrum(const EnvelopePlan& p, const float* samples, float* re, float* im, float* magnitude) {
    const int half = p.n / 2;
    // A sample that is not a number or infinite counts as silence, so
    // that it cannot spread through the spectrum into every value.
    const auto sample = [&](int i) {
        return i < p.window_length && std::isfinite(samples[i]) ? samples[i] * p.window[i] : 0.0f;
    };
    for (int m = 0; m < half; ++m) {
        const int s = p.slot[m];
        re[s] = sample(2 * m);
        im[s] = sample(2 * m + 1);
    }
    transform(p, re, im);
    for (int k = 1; k <= std::min(p.bins, half - 1); ++k) {
        const float zr = re[k], zi = im[k], cr = re[half - k], ci = -im[half - k];
        // Even part (Z[k] + conj Z[n/2-k]) / 2, odd part (Z[k] - conj Z[n/2-k]) / 2i.
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const float or_ = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
        const float xr = er + p.rotation_re[k] * or_ - p.rotation_im[k] * oi;
        const float xi = ei + p.rotation_re[k] * oi + p.rotation_im[k] * or_;
        magnitude[k] = std::sqrt(xr * xr + xi * xi);
    }
    if (p.bins == half) magnitude[half] = std::fabs(re[0] - im[0]);
}

// One frame at a time.
void frames(const EnvelopePlan& p, float* scratch, const float* samples, int count, float* previous,
            float* out) {
    const int half = p.n / 2;
    float* re = scratch;
    float* im = re + half;
    float* magnitude = im + half;
    float* current = magnitude + p.bins + 1;
    for (int j = 0; j < count; ++j) {
        spectrum(p, samples + static_cast<std::ptrdiff_t>(j) * p.hop, re, im, magnitude);
        for (int k = 1; k <= p.bins; ++k) current[k] = log1p_fast(p.compression * magnitude[k]);
        double v = 0;
        for (int b = 0, start = 1; b < static_cast<int>(p.band_end.size());
             start = p.band_end[b++]) {
            const int end = p.band_end[b];
            if (end == start) continue;
            double sum = 0;
            for (int k = start; k < end; ++k) sum += std::max(0.0f, current[k] - previous[k]);
            v += sum / (end - start);
        }
        std::copy(current + 1, current + p.bins + 1, previous + 1);
        out[j] = static_cast<float>(v);
    }
}

}  // namespace plain

#if defined(__x86_64__) || defined(__i386__)
#define PULSOR_ENVELOPE_LANES 1

// GCC and clang vector types of W lanes; their operators act lane by lane
// with the scalar operators' rounding.
#define LANE_TYPES(lanes, double_lanes)                        \
    constexpr int W = lanes;                                   \
    constexpr int DW = double_lanes;                           \
    using VF = float __attribute__((vector_size(4 * W)));      \
    using VI = int32_t __attribute__((vector_size(4 * W)));    \
    using VH = float __attribute__((vector_size(4 * DW)));     \
    using VD = double __attribute__((vector_size(8 * DW)));    \
    using VL = long long __attribute__((vector_size(8 * DW))); \
    using VU = unsigned long long __attribute__((vector_size(8 * DW)));

namespace sse2 {
LANE_TYPES(4, 2)
#define KERNEL_TARGET
#define OP inline __attribute__((always_inline))
OP VF root(VF x) { return _mm_sqrt_ps(x); }
OP VF gather(const float* base, VI index) {
    return VF{base[index[0]], base[index[1]], base[index[2]], base[index[3]]};
}
OP void transpose(const float* const* rows, int at, VF* columns) {
    __m128 r0 = _mm_loadu_ps(rows[0] + at), r1 = _mm_loadu_ps(rows[1] + at);
    __m128 r2 = _mm_loadu_ps(rows[2] + at), r3 = _mm_loadu_ps(rows[3] + at);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    columns[0] = r0, columns[1] = r1, columns[2] = r2, columns[3] = r3;
}
OP bool any(VI mask) { return _mm_movemask_ps((__m128)mask) != 0; }
OP void widen(VF x, VD* out) {
    out[0] = _mm_cvtps_pd(x), out[1] = _mm_cvtps_pd(_mm_movehl_ps(x, x));
}
#include "cli/offline/envelope_lanes.inc"
#undef OP
#undef KERNEL_TARGET
}  // namespace sse2

namespace avx2 {
LANE_TYPES(8, 4)
#define KERNEL_TARGET __attribute__((target("avx2")))
#define OP KERNEL_TARGET inline __attribute__((always_inline))
OP VF root(VF x) { return _mm256_sqrt_ps(x); }
OP VF gather(const float* base, VI index) { return _mm256_i32gather_ps(base, (__m256i)index, 4); }
OP void transpose(const float* const* rows, int at, VF* columns) {
    __m256 t[8], u[8];
    for (int j = 0; j < 8; j += 2) {
        const __m256 a = _mm256_loadu_ps(rows[j] + at), b = _mm256_loadu_ps(rows[j + 1] + at);
        t[j] = _mm256_unpacklo_ps(a, b);      // a0 b0 a1 b1 | a4 b4 a5 b5
        t[j + 1] = _mm256_unpackhi_ps(a, b);  // a2 b2 a3 b3 | a6 b6 a7 b7
    }
    for (int j = 0; j < 8; j += 4) {  // rows j..j+3 of columns c and c + 4 in u[j + c]
        u[j] = _mm256_shuffle_ps(t[j], t[j + 2], 0x44);
        u[j + 1] = _mm256_shuffle_ps(t[j], t[j + 2], 0xEE);
        u[j + 2] = _mm256_shuffle_ps(t[j + 1], t[j + 3], 0x44);
        u[j + 3] = _mm256_shuffle_ps(t[j + 1], t[j + 3], 0xEE);
    }
    for (int c = 0; c < 4; ++c) {
        columns[c] = _mm256_permute2f128_ps(u[c], u[c + 4], 0x20);
        columns[c + 4] = _mm256_permute2f128_ps(u[c], u[c + 4], 0x31);
    }
}
OP bool any(VI mask) { return _mm256_movemask_ps((__m256)mask) != 0; }
OP void widen(VF x, VD* out) {
    out[0] = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
    out[1] = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
}
#include "cli/offline/envelope_lanes.inc"
#undef OP
#undef KERNEL_TARGET
}  // namespace avx2

// GCC 12 warns about the undefined source operand inside its own AVX-512
// intrinsics (its bug 105593); the operand is masked off and never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace avx512 {
LANE_TYPES(16, 8)
#define KERNEL_TARGET __attribute__((target("avx512f")))
#define OP KERNEL_TARGET inline __attribute__((always_inline))
OP VF root(VF x) { return _mm512_sqrt_ps(x); }
OP VF gather(const float* base, VI index) { return _mm512_i32gather_ps((__m512i)index, base, 4); }
OP void transpose(const float* const* rows, int at, VF* columns) {
    __m512 t[16], u[16];
    for (int j = 0; j < 16;
         j += 2) {  // in each 128-bit part q: a4q b4q a4q+1 b4q+1, a4q+2 b4q+2 a4q+3 b4q+3
        const __m512 a = _mm512_loadu_ps(rows[j] + at), b = _mm512_loadu_ps(rows[j + 1] + at);
        t[j] = _mm512_unpacklo_ps(a, b);
        t[j + 1] = _mm512_unpackhi_ps(a, b);
    }
    for (int j = 0; j < 16; j += 4) {  // part q of u[j + c]: column 4q + c, rows j..j+3
        const __m512d t0 = _mm512_castps_pd(t[j]), t1 = _mm512_castps_pd(t[j + 1]);
        const __m512d t2 = _mm512_castps_pd(t[j + 2]), t3 = _mm512_castps_pd(t[j + 3]);
        u[j] = _mm512_castpd_ps(_mm512_unpacklo_pd(t0, t2));
        u[j + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(t0, t2));
        u[j + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(t1, t3));
        u[j + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(t1, t3));
    }
    for (int c = 0; c < 4; ++c) {  // the parts q of column 4q + c from the four groups of rows
        const __m512 even_lo = _mm512_shuffle_f32x4(u[c], u[c + 4], 0x88);
        const __m512 odd_lo = _mm512_shuffle_f32x4(u[c], u[c + 4], 0xDD);
        const __m512 even_hi = _mm512_shuffle_f32x4(u[c + 8], u[c + 12], 0x88);
        const __m512 odd_hi = _mm512_shuffle_f32x4(u[c + 8], u[c + 12], 0xDD);
        columns[c] = _mm512_shuffle_f32x4(even_lo, even_hi, 0x88);
        columns[c + 8] = _mm512_shuffle_f32x4(even_lo, even_hi, 0xDD);
        columns[c + 4] = _mm512_shuffle_f32x4(odd_lo, odd_hi, 0x88);
        columns[c + 12] = _mm512_shuffle_f32x4(odd_lo, odd_hi, 0xDD);
    }
}
OP bool any(VI mask) { return _mm512_test_epi32_mask((__m512i)mask, (__m512i)mask) != 0; }
OP void widen(VF x, VD* out) {
    out[0] = _mm512_cvtps_pd(_mm512_castps512_ps256(x));
    out[1] = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)));
}
#include "cli/offline/envelope_lanes.inc"
#undef OP
#undef KERNEL_TARGET
}  // namespace avx512
#pragma GCC diagnostic pop

#undef LANE_TYPES

#endif

}  // namespace

EnvelopeKernelInfo envelope_kernel(EnvelopeKernel kernel) {
    switch (kernel) {
        case EnvelopeKernel::plain:
            return {plain::frames, 1};
#if defined(PULSOR_ENVELOPE_LANES)
        case EnvelopeKernel::sse2:
            return {sse2::lanes, sse2::W};
        case EnvelopeKernel::avx2:
            return {runs_avx2() ? avx2::lanes : nullptr, avx2::W};
        case EnvelopeKernel::avx512:
            return {runs_avx512f() ? avx512::lanes : nullptr, avx512::W};
        case EnvelopeKernel::best:
            for (EnvelopeKernel k :
                 {EnvelopeKernel::avx512, EnvelopeKernel::avx2, EnvelopeKernel::sse2})
                if (EnvelopeKernelInfo info = envelope_kernel(k); info.run) return info;
            break;
#else
        case EnvelopeKernel::best:
            return {plain::frames, 1};
#endif
        default:
            break;
    }
    return {};
}

std::size_t envelope_scratch_floats(const EnvelopePlan& plan) {
    // The transform, the magnitudes and a row of kMaxLanes + 1 log values
    // per bin, each part a whole number of kMaxLanes-float vectors.
    const auto half = static_cast<std::size_t>(plan.n / 2);
    const auto bins = static_cast<std::size_t>(plan.bins) + 1;
    return kMaxLanes * (2 * half + bins) + (kMaxLanes + 1) * bins + kMaxLanes;
}

}  // namespace pulsor::cli::offline
