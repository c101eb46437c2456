// SPDX-License-Identifier: MIT
// The forward twiddles laid out stage by stage for the AVX-512 passes. A
// stage of half-span H reads the table at a stride of n / (2H) values, so
// the strided values are copied once into runs of their own, already spread
// into the lanes the butterflies multiply by. The values are those of the
// cached table, built by the same function, so the results do not change.
#include <atomic>

#include "plugins/fft/fft_internal.h"

namespace pulsor::fft {
namespace {

constexpr int kMinLog = 6;   // kMinStagePoints
constexpr int kMaxLog = 12;  // kMaxStagePoints
static_assert((1 << kMinLog) == kMinStagePoints && (1 << kMaxLog) == kMaxStagePoints,
              "table sizes");

// Size 2^l keeps 4 * 2^l floats from offset 4 * (2^l - 2^kMinLog).
constexpr int kFloats = 4 * ((2 << kMaxLog) - (1 << kMinLog));
alignas(64) float g_tables[kFloats];
std::atomic<bool> g_ready[kMaxLog + 1];

// The full table goes into the last stage's (ur, ur) run first (n floats,
// the same length); every stage then takes its values from it, the last
// stage in place and last, after its (-uc, uc) run has read the imaginary
// parts.
void build_stages(float* out, int n) {
    float* const full = out + 4 * (n / 2);
    build_twiddle_table(full, n, 1);
    for (int h = 1; h <= n / 2; h *= 2) {
        float* const ur = out + 4 * h;
        float* const ucn = out + 6 * h;
        const int stride = n / (2 * h);
        for (int q = 0; q < h; ++q) {
            const float uc = full[2 * q * stride + 1];
            ucn[2 * q] = -uc;
            ucn[2 * q + 1] = uc;
        }
        for (int q = 0; q < h; ++q) {
            const float value = full[2 * q * stride];
            ur[2 * q] = value;
            ur[2 * q + 1] = value;
        }
    }
}

}  // namespace

const float* forward_stage_twiddles(int n) {
    if (!is_power_of_two(n) || n < kMinStagePoints || n > kMaxStagePoints) {
        return nullptr;
    }
    const int l = log2_of_power_of_two(n);
    float* const out = g_tables + 4 * (n - kMinStagePoints);
    if (!g_ready[l].load(std::memory_order_acquire)) {
        static_tables_lock();
        if (!g_ready[l].load(std::memory_order_relaxed)) {
            build_stages(out, n);
            g_ready[l].store(true, std::memory_order_release);
        }
        static_tables_unlock();
    }
    return out;
}

}  // namespace pulsor::fft
