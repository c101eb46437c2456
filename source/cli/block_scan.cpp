// SPDX-License-Identifier: MIT
#include "cli/block_scan.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace pulsor::cli {

int first_largest(const float* v, int n) {
    if (n < 1) return 0;
    float top = v[0];
    // A first value that is not a number is greater than nothing and nothing
    // is greater than it.
    if (top != top) return 0;
    int i = 1;
#if defined(__SSE2__)
    // The largest value: max(x, m) is x where x > m and m otherwise (also
    // when x is not a number), the plain loop's comparison lane by lane.
    if (n >= 5) {
        __m128 m = _mm_set1_ps(top);
        for (; i + 4 <= n; i += 4) m = _mm_max_ps(_mm_loadu_ps(v + i), m);
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, m);
        for (float x : lanes)
            if (x > top) top = x;
    }
#endif
    for (; i < n; ++i)
        if (v[i] > top) top = v[i];
    // The plain loop keeps the first value equal to the largest one.
    i = 0;
#if defined(__SSE2__)
    const __m128 t = _mm_set1_ps(top);
    for (; i + 4 <= n; i += 4)
        if (const int eq = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(v + i), t)); eq != 0)
            return i + (eq & 1 ? 0 : eq & 2 ? 1 : eq & 4 ? 2 : 3);
#endif
    for (; i < n; ++i)
        if (v[i] == top) return i;
    return 0;  // not reached: v[0] is a number, so some value equals the largest
}

int last_above_half(const float* v, int n) {
    int i = n;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f);
    // Most blocks hold no pulse: one test over the whole block first.
    __m128 any = _mm_setzero_ps();
    for (int j = n; j >= 4; j -= 4) any = _mm_or_ps(any, _mm_cmpgt_ps(_mm_loadu_ps(v + j - 4), half));
    if (_mm_movemask_ps(any) == 0) {
        i = n % 4;
    } else {
        for (; i >= 4; i -= 4) {
            const int above = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(v + i - 4), half));
            if (above != 0) return i - 4 + (above >= 8 ? 3 : above >= 4 ? 2 : above >= 2 ? 1 : 0);
        }
    }
#endif
    while (i-- > 0)
        if (v[i] > 0.5f) return i;
    return -1;
}

}  // namespace pulsor::cli
