// SPDX-License-Identifier: MIT
// Each weighted sample is one single-precision multiplication, as in the
// window's plain loop, whatever the register width; the carried samples go
// through registers unchanged (loads and stores do not convert).
#include "plugins/Pulsor/frame_copy.h"

#include <string.h>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PULSOR_FRAME_COPY_WIDE 1
#endif

namespace {

using CopyFunc = void (*)(float*, float*, const float*, const float*, int, int);

void copy_plain(float* out, float* carry, const float* frame, const float* window, int size, int start)
{
    for (int i = 0; i < size; ++i) {
        out[i] = frame[i] * window[i];
    }
    memcpy(carry, frame + start, sizeof(float) * static_cast<size_t>(size - start));
}

#if defined(PULSOR_FRAME_COPY_WIDE)
// The window's part sixteen samples at a time; the carry's stores follow
// the loads, so the frame is read once while it is in cache.
__attribute__((target("avx512f"))) void copy_avx512(float* out, float* carry, const float* frame,
                                                    const float* window, int size, int start)
{
    int i = 0;
    for (; i + 16 <= start; i += 16) {
        _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_loadu_ps(frame + i), _mm512_loadu_ps(window + i)));
    }
    for (; i < start; ++i) {
        out[i] = frame[i] * window[i];
    }
    for (; i + 16 <= size; i += 16) {
        const __m512 v = _mm512_loadu_ps(frame + i);
        _mm512_storeu_ps(carry + (i - start), v);
        _mm512_storeu_ps(out + i, _mm512_mul_ps(v, _mm512_loadu_ps(window + i)));
    }
    for (; i < size; ++i) {
        carry[i - start] = frame[i];
        out[i] = frame[i] * window[i];
    }
}

#endif

CopyFunc copy_function(FrameCopyKernel kernel)
{
    switch (kernel) {
    case FrameCopyKernel::plain: return copy_plain;
#if defined(PULSOR_FRAME_COPY_WIDE)
    case FrameCopyKernel::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? copy_avx512 : nullptr;
#endif
    default: return nullptr;
    }
}

// Constant-initialised to the plain loop, upgraded once at load.
CopyFunc g_copy = copy_plain;
[[maybe_unused]] const bool g_dispatched = [] {
    if (CopyFunc f = copy_function(FrameCopyKernel::avx512)) {
        g_copy = f;
    }
    return true;
}();

}  // namespace

void pulsor_copy_frame(float* out, float* carry, const float* frame, const float* window, int size, int start)
{
    if (window == nullptr) {
        memcpy(out, frame, sizeof(float) * static_cast<size_t>(size));
        memcpy(carry, frame + start, sizeof(float) * static_cast<size_t>(size - start));
        return;
    }
    g_copy(out, carry, frame, window, size, start);
}

bool pulsor_copy_frame_with(FrameCopyKernel kernel, float* out, float* carry, const float* frame,
                            const float* window, int size, int start)
{
    const CopyFunc f = copy_function(kernel);
    if (f == nullptr) {
        return false;
    }
    f(out, carry, frame, window, size, start);
    return true;
}
