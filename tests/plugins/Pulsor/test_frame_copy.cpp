// SPDX-License-Identifier: MIT
// The frame's way out of its buffer, each kernel forced in turn, against the
// window's plain loop and a byte copy: weighted samples bit for bit, carried
// samples byte for byte (NaN payloads included), nothing written outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "case_name.h"
#include "plugins/Pulsor/frame_copy.h"
#include "plugins/Pulsor/window_power.h"
#include "support/signals.h"

namespace {

using pulsor::test::Noise;

// Every sign and magnitudes from 2^-70 to 2^70 (products leave single
// precision at both ends), with zeros, infinities, numbers below the normal
// range and NaNs carrying distinct payloads.
std::vector<float> random_floats(Noise& noise, int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (float& f : v) {
        const uint32_t pick = noise.next_u32() % 100u;
        if (pick < 2) {
            const uint32_t nan_bits = 0x7fc00000u | (noise.next_u32() & 0x3fffffu) | (noise.next_u32() & 0x80000000u);
            std::memcpy(&f, &nan_bits, sizeof f);
        } else if (pick < 5) {
            const float special[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(), 1e-41f};
            f = special[noise.next_u32() % 4u];
        } else {
            f = std::ldexp(noise.next_uniform(), static_cast<int>(noise.next_u32() % 141u) - 70);
        }
    }
    return v;
}

bool same_bits(float a, float b)
{
    if (std::isnan(a) && std::isnan(b)) {
        return true;
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Kernel {
    const char* name;
    FrameCopyKernel kernel;
};

const Kernel kKernels[] = {{"plain", FrameCopyKernel::plain}, {"avx512", FrameCopyKernel::avx512}};

class FrameCopyKernels : public ::testing::TestWithParam<Kernel> {};

TEST_P(FrameCopyKernels, WeightLikeThePlainWindowAndCarryTheRawWords)
{
    const uint32_t seed = pulsor::test::test_seed();
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Noise noise(seed);
    // Sizes and carry starts around the sixteen-sample step, and the unit's
    // frames with their hops.
    const struct {
        int size;
        int start;
    } shapes[] = {{1, 0}, {1, 1}, {15, 3}, {16, 0}, {17, 16}, {33, 17}, {64, 63}, {100, 36},
                  {1024, 128}, {1024, 1024}, {2048, 128}, {2048, 1}, {4096, 512}};
    constexpr int kGuard = 16;
    for (const auto& shape : shapes) {
        SCOPED_TRACE("size " + std::to_string(shape.size) + ", start " + std::to_string(shape.start));
        const std::vector<float> frame = random_floats(noise, shape.size);
        const std::vector<float> window = random_floats(noise, shape.size);
        std::vector<float> want = frame;
        applyWindowPlain(want.data(), window.data(), shape.size);

        std::vector<float> out(static_cast<size_t>(shape.size + kGuard), 7.0f);
        std::vector<float> carry(static_cast<size_t>(shape.size - shape.start + kGuard), 7.0f);
        if (!pulsor_copy_frame_with(GetParam().kernel, out.data(), carry.data(), frame.data(), window.data(),
                                    shape.size, shape.start)) {
            GTEST_SKIP() << "this build or processor does not run the " << GetParam().name << " kernel";
        }
        for (int i = 0; i < shape.size; ++i) {
            ASSERT_TRUE(same_bits(out[static_cast<size_t>(i)], want[static_cast<size_t>(i)])) << "sample " << i;
        }
        ASSERT_EQ(std::memcmp(carry.data(), frame.data() + shape.start,
                              sizeof(float) * static_cast<size_t>(shape.size - shape.start)),
                  0);
        for (int g = 0; g < kGuard; ++g) {
            ASSERT_EQ(out[static_cast<size_t>(shape.size + g)], 7.0f) << "written past the frame";
            ASSERT_EQ(carry[static_cast<size_t>(shape.size - shape.start + g)], 7.0f) << "written past the carry";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FrameCopyKernels, ::testing::ValuesIn(kKernels), pulsor::test::CaseName());

}  // namespace
