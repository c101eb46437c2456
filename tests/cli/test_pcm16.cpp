// SPDX-License-Identifier: MIT
// The 16-bit PCM kernels, each forced in turn, against the values worked
// out here in double (s / 32768 and (l + r) / 65536, exact in a float), on
// frame counts around the register widths, the extremes among the values,
// and with the frames after the count left untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/pcm16.h"

namespace pulsor::test {
namespace {

using cli::mix_stereo_kernel;
using cli::Pcm16Function;
using cli::Pcm16Kernel;
using cli::scale_mono_kernel;

struct Case {
    const char* kernel_name;
    Pcm16Kernel kernel;
    bool stereo;
    int frames;
};

std::vector<short> values(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<short> v(n);
    for (short& s : v) s = static_cast<short>(value(rng));
    const short extremes[] = {-32768, 32767, -32768, -32768, 32767, 32767, -1, 1, 0, -32767};
    for (std::size_t i = 0; i < n && i < 10; ++i) v[i] = extremes[i];
    return v;
}

class Pcm16Kernels : public ::testing::TestWithParam<Case> {};

TEST_P(Pcm16Kernels, ExactValuesAndNothingPastTheCount) {
    const Case& c = GetParam();
    const Pcm16Function f = c.stereo ? mix_stereo_kernel(c.kernel) : scale_mono_kernel(c.kernel);
    if (!f) GTEST_SKIP() << "kernel not available on this processor";
    const int channels = c.stereo ? 2 : 1;
    // The input starts one value into its buffer, so that loads are unaligned.
    const std::vector<short> buffer =
        values(static_cast<std::size_t>(c.frames * channels) + 1, 17u + c.frames);
    const short* in = buffer.data() + 1;
    std::vector<float> out(static_cast<std::size_t>(c.frames) + 16, -7.0f);
    f(in, c.frames, out.data());
    for (int i = 0; i < c.frames; ++i) {
        const double want = c.stereo ? (static_cast<double>(in[2 * i]) + in[2 * i + 1]) / 65536.0
                                     : static_cast<double>(in[i]) / 32768.0;
        ASSERT_EQ(static_cast<double>(out[static_cast<std::size_t>(i)]), want) << "frame " << i;
    }
    for (std::size_t i = static_cast<std::size_t>(c.frames); i < out.size(); ++i)
        ASSERT_EQ(out[i], -7.0f);
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    const std::pair<const char*, Pcm16Kernel> kernels[] = {{"plain", Pcm16Kernel::plain},
                                                           {"sse2", Pcm16Kernel::sse2},
                                                           {"avx512", Pcm16Kernel::avx512},
                                                           {"best", Pcm16Kernel::best}};
    for (const auto& [name, kernel] : kernels)
        for (bool stereo : {false, true})
            for (int frames : {0, 1, 3, 4, 5, 8, 15, 16, 17, 31, 33, 4096, 4099})
                cases.push_back({name, kernel, stereo, frames});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.kernel_name) + (info.param.stereo ? "_stereo_" : "_mono_") +
           std::to_string(info.param.frames);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Pcm16Kernels, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace pulsor::test
