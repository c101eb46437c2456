// SPDX-License-Identifier: MIT
// The forward real transform's split-step rotations, one table per size.
// The recurrence depends only on the size, so running it once and keeping
// the values saves its serial chain of dependent double operations on every
// transform; the values are the chain's own, so the results do not change.
#include <atomic>
#include <cmath>

#include "plugins/fft/fft_internal.h"

namespace pulsor::fft {
namespace {

constexpr int kMinLog = 4;   // n = 16: the first size whose split step has four bins or more
constexpr int kMaxLog = 12;  // n = kMaxRotationTablePoints
static_assert((1 << kMaxLog) == kMaxRotationTablePoints, "table sizes");

// Size 2^l keeps n/2 slots (n/2 - 1 bins) from offset 2^(l-1) - 2^(kMinLog-1).
constexpr int kSlots = (1 << kMaxLog) - (1 << (kMinLog - 1));
alignas(64) double g_wr[kSlots];
alignas(64) double g_wi[kSlots];
std::atomic<bool> g_ready[kMaxLog + 1];

}  // namespace

RotationChain start_chain(double theta, double* wr_at, double* wi_at, int count, int length) {
  const double wtemp = std::sin(0.5 * theta);
  const double wpr = -2.0 * wtemp * wtemp;
  const double wpi = std::sin(theta);
  return RotationChain{1.0 + wpr, wpi, wpr, wpi, wr_at, wi_at, 0, count, length - 1};
}

Rotations forward_rotations(int n) {
  if (!is_power_of_two(n) || n < (1 << kMinLog) || n > kMaxRotationTablePoints) {
    return Rotations{nullptr, nullptr};
  }
  const int l = log2_of_power_of_two(n);
  const int offset = (1 << (l - 1)) - (1 << (kMinLog - 1));
  if (!g_ready[l].load(std::memory_order_acquire)) {
    static_tables_lock();
    if (!g_ready[l].load(std::memory_order_relaxed)) {
      RotationChain chain =
          start_chain(3.141592653589793 / static_cast<double>(n), g_wr + offset, g_wi + offset, n / 2 - 1, n / 2);
      chain.finish();
      g_ready[l].store(true, std::memory_order_release);
    }
    static_tables_unlock();
  }
  return Rotations{g_wr + offset, g_wi + offset};
}

}  // namespace pulsor::fft
