// SPDX-License-Identifier: MIT
#include "dft.h"

#include <cmath>
#include <cstddef>

namespace pulsor::test {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// exp(sign * 2*pi*i * m / n) for m = 0 ... n-1. Indexing it with j*k modulo
// n keeps every angle below 2*pi, so its error does not grow with j*k.
std::vector<std::complex<double>> roots(std::size_t n, int sign) {
  std::vector<std::complex<double>> table(n);
  for (std::size_t m = 0; m < n; ++m) {
    const double angle = sign * kTwoPi * static_cast<double>(m) / static_cast<double>(n);
    table[m] = {std::cos(angle), std::sin(angle)};
  }
  return table;
}

}  // namespace

std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x, int sign) {
  const std::size_t n = x.size();
  const std::vector<std::complex<double>> w = roots(n, sign);
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      sum += x[j] * w[(j * k) % n];
    }
    out[k] = sum;
  }
  return out;
}

std::vector<std::complex<double>> direct_real_dft(const std::vector<double>& x, int sign) {
  const std::size_t n = x.size();
  const std::vector<std::complex<double>> w = roots(n, sign);
  std::vector<std::complex<double>> out(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      sum += x[j] * w[(j * k) % n];
    }
    out[k] = sum;
  }
  return out;
}

}  // namespace pulsor::test
