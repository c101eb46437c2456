// SPDX-License-Identifier: MIT
// A direct DFT in double precision: the independent reference for the
// transforms. O(n^2), exact angles (the index product is reduced modulo n
// before the angle is formed), meant for test sizes up to a few thousand.
#ifndef SUPPORT_DFT_H
#define SUPPORT_DFT_H

#include <complex>
#include <vector>

namespace pulsor::test {

// X_k = sum_j x_j * exp(sign * 2*pi*i * j*k / n), unscaled. sign is +1 or -1.
std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x, int sign);

// The same for real samples: bins 0 ... n/2 (n/2 + 1 values), sign as above.
std::vector<std::complex<double>> direct_real_dft(const std::vector<double>& x, int sign);

}  // namespace pulsor::test

#endif  // SUPPORT_DFT_H
