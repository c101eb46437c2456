// SPDX-License-Identifier: MIT
// A band's power sum, each kernel forced in turn, against the bin-by-bin
// chain written out here: the same bits for spectra whose steps are exact,
// steps that add nothing, steps that round (ties included), and special
// values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "case_name.h"
#include "plugins/Pulsor/band_sum.h"
#include "support/signals.h"

namespace {

using pulsor::test::Noise;

double chain(const std::vector<float>& p)
{
    double s = 0.0;
    for (float v : p) {
        s = s + static_cast<double>(v);
    }
    return s;
}

float from_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// A positive float 2^e * (1 + fraction), e in [lo, hi]; below 2^-126 it
// lands in the subnormal range.
float power_of(Noise& noise, int lo, int hi)
{
    const int e = lo + static_cast<int>(noise.next_u32() % static_cast<uint32_t>(hi - lo + 1));
    return std::ldexp(1.0f + 0.5f * (noise.next_uniform() + 1.0f), e);
}

using Maker = std::function<std::vector<float>(Noise&, int)>;

struct Shape {
    const char* name;
    Maker make;
};

const Shape kShapes[] = {
    // Every bin within a few octaves: the wide steps are exact.
    {"narrow", [](Noise& n, int count) {
         std::vector<float> p(static_cast<size_t>(count));
         for (float& v : p) v = power_of(n, -3, 3);
         return p;
     }},
    // A spectrum falling by 300 dB over the band: exact steps, rounding
    // steps, then steps below half a unit of the sum.
    {"falling", [](Noise& n, int count) {
         std::vector<float> p(static_cast<size_t>(count));
         for (int i = 0; i < count; ++i) {
             const int e = 90 - (i * 190) / (count > 1 ? count - 1 : 1);
             p[static_cast<size_t>(i)] = power_of(n, e - 2, e + 2);
         }
         return p;
     }},
    // Rising from the subnormal range: the sum's last place is finer than
    // the later bins'.
    {"rising", [](Noise& n, int count) {
         std::vector<float> p(static_cast<size_t>(count));
         for (int i = 0; i < count; ++i) {
             const int e = -149 + (i * 200) / (count > 1 ? count - 1 : 1);
             p[static_cast<size_t>(i)] = power_of(n, e, e + 3);
         }
         return p;
     }},
    // Three bins whose exact sum 2^30 - 2^-23 fills all 53 bits, thirteen
    // zeros, then bins whose last place is 2^-22: the sum leaves its binade
    // at once and each crossing rounds a tie, to even.
    {"carry_out", [](Noise& n, int count) {
         std::vector<float> p(static_cast<size_t>(count));
         for (int i = 16; i < count; ++i) p[static_cast<size_t>(i)] = power_of(n, 1, 1);
         const float top[] = {std::ldexp(1.0f, 30) - 64.0f, 64.0f - std::ldexp(1.0f, -18), std::ldexp(31.0f, -23)};
         for (int i = 0; i < 3 && i < count; ++i) p[static_cast<size_t>(i)] = top[i];
         return p;
     }},
    // Two loud bins carry the sum past 2^30, then bins in [1, 2): each of
    // their last bits makes a tie of its own.
    {"ties_past_2_30", [](Noise& n, int count) {
         std::vector<float> p(static_cast<size_t>(count));
         for (float& v : p) v = power_of(n, 0, 0);
         for (int i = 0; i < 2 && i < count; ++i) p[static_cast<size_t>(i)] = power_of(n, 29, 29);
         return p;
     }},
    // Magnitudes anywhere over the whole range, zeros among them.
    {"scattered", [](Noise& n, int count) {
         std::vector<float> p(static_cast<size_t>(count));
         for (float& v : p) v = n.next_u32() % 8u == 0 ? 0.0f : power_of(n, -149, 120);
         return p;
     }},
    // One loud bin, then bins at, just under and just over half a unit in
    // the sum's last place: ties round to even, the others up or away.
    {"half_units", [](Noise& n, int count) {
         std::vector<float> p(static_cast<size_t>(count));
         if (count == 0) return p;
         const int e = static_cast<int>(n.next_u32() % 40u) + 10;
         p[0] = std::ldexp(1.0f + static_cast<float>(n.next_u32() % 1024u) / 1024.0f, e);
         const float half = std::ldexp(1.0f, e - 53);
         const float near[] = {half, std::nextafter(half, 0.0f), std::nextafter(half, 1.0f), 2.0f * half, 0.0f};
         for (int i = 1; i < count; ++i) p[static_cast<size_t>(i)] = near[n.next_u32() % 5u];
         return p;
     }},
    // The sum climbs through 2^53 in steps of 1: exact below, then every
    // addition a tie that rounds to even.
    {"through_2_53", [](Noise&, int count) {
         std::vector<float> p(static_cast<size_t>(count), 1.0f);
         for (int i = 0; i < 52 && i < count; ++i) p[static_cast<size_t>(i)] = std::ldexp(1.0f, 52 - i);
         return p;
     }},
    // Infinities, NaNs with payloads and either sign, negative numbers,
    // -0.0 and subnormals mixed into ordinary bins.
    {"special", [](Noise& n, int count) {
         std::vector<float> p(static_cast<size_t>(count));
         for (float& v : p) {
             const uint32_t pick = n.next_u32() % 64u;
             if (pick == 0) {
                 v = from_bits(0x7fc00000u | (n.next_u32() & 0x803fffffu));
             } else if (pick == 1) {
                 v = std::numeric_limits<float>::infinity();
             } else if (pick == 2) {
                 v = -power_of(n, -20, 20);
             } else if (pick == 3) {
                 v = -0.0f;
             } else if (pick == 4) {
                 v = from_bits(1u + n.next_u32() % 0x7fffffu);
             } else {
                 v = power_of(n, -20, 20);
             }
         }
         return p;
     }},
};

struct Kernel {
    const char* name;
    BandSumKernel kernel;
};

const Kernel kKernels[] = {{"plain", BandSumKernel::plain}, {"avx512", BandSumKernel::avx512}};

class BandSumKernels : public ::testing::TestWithParam<Kernel> {};

TEST_P(BandSumKernels, GiveTheChainsBits)
{
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    // Around the sixteen-bin step, and the widths of the unit's bands.
    const int counts[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 60, 100, 257, 432, 1000};
    double sum = 0.0;
    if (!pulsor_band_sum_with(GetParam().kernel, nullptr, 0, &sum)) {
        GTEST_SKIP() << "this build or processor does not run the " << GetParam().name << " kernel";
    }
    for (const Shape& shape : kShapes) {
        for (int count : counts) {
            for (int trial = 0; trial < 20; ++trial) {
                const std::vector<float> p = shape.make(noise, count);
                ASSERT_TRUE(pulsor_band_sum_with(GetParam().kernel, p.data(), count, &sum));
                const double want = chain(p);
                // A NaN's payload depends on which operand the compiler puts
                // first; any NaN gives the band its previous level.
                if (std::isnan(want)) {
                    ASSERT_TRUE(std::isnan(sum)) << shape.name << ", " << count << " bins";
                } else {
                    ASSERT_EQ(std::memcmp(&sum, &want, sizeof sum), 0)
                        << shape.name << ", " << count << " bins: " << sum << " against " << want;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BandSumKernels, ::testing::ValuesIn(kKernels), pulsor::test::CaseName());

}  // namespace
