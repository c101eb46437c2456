// SPDX-License-Identifier: MIT
// The onset envelope's lane kernels against the plain one, a frame at a
// time: the same values bit for bit, at every rate the envelope treats
// differently, on music, on silence after sound, and on the inputs that
// take the rare ways (huge, infinite and not-a-number samples), fed in
// pieces of every kind of length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "cli/offline/onset_envelope.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

using cli::offline::EnvelopeKernel;
using cli::offline::OnsetEnvelopeBuilder;

struct KernelCase {
    const char* name;
    EnvelopeKernel kernel;
};

const KernelCase kKernels[] = {
    {"sse2", EnvelopeKernel::sse2},
    {"avx2", EnvelopeKernel::avx2},
    {"avx512", EnvelopeKernel::avx512},
    {"best", EnvelopeKernel::best},
};

// Music with the rare values sprinkled in, then silence: the silence after
// the sound makes the log spectrum fall, the rare values take log(1 + y)'s
// library way and the not-a-number rule.
std::vector<float> awkward_input(double rate, uint32_t seed) {
    std::vector<float> x = music_like(static_cast<int>(rate), 123, 6, seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> where(0, x.size() - 1);
    const float rare[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          3e7f,
                          -1e30f,
                          1e38f,
                          1e-40f};
    for (int i = 0; i < 40; ++i) x[where(rng)] = rare[i % 7];
    // A loud stretch (magnitudes far above 2^29 / 100) and a quiet one
    // (magnitudes below the small way's limit).
    for (std::size_t i = x.size() / 3; i < x.size() / 3 + 3000; ++i) x[i] *= 1e7f;
    for (std::size_t i = x.size() / 2; i < x.size() / 2 + 5000; ++i) x[i] *= 1e-6f;
    x.resize(x.size() + static_cast<std::size_t>(rate), 0.0f);
    return x;
}

std::vector<float> envelope_of(const std::vector<float>& x, double rate, EnvelopeKernel kernel,
                               std::size_t piece) {
    OnsetEnvelopeBuilder builder(rate, kernel);
    for (std::size_t at = 0; at < x.size(); at += piece)
        builder.add(x.data() + at, static_cast<int64_t>(std::min(piece, x.size() - at)));
    return builder.envelope().values;
}

::testing::AssertionResult same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " values against " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure()
                   << "value " << i << ": " << a[i] << " against " << b[i];
    return ::testing::AssertionSuccess();
}

class EnvelopeKernels : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override {
        if (!cli::offline::envelope_kernel(GetParam().kernel).run)
            GTEST_SKIP() << GetParam().name << " is not built or the processor lacks it";
    }
};

// 8 and 22.05 kHz take the long low-rate frame (zero padding in the
// transform, fewer bins than half its length), 44.1 kHz the reference
// frame, 96 kHz a scaled window whose bins stop at 22.05 kHz, 50 kHz an
// odd count of bins (903), which the log values take two at a time.
TEST_P(EnvelopeKernels, EqualThePlainKernelBitForBit) {
    for (const double rate : {8000.0, 22050.0, 44100.0, 96000.0, 50000.0}) {
        const std::vector<float> x = awkward_input(rate, test_seed());
        const std::vector<float> plain = envelope_of(x, rate, EnvelopeKernel::plain, 4096);
        ASSERT_GT(plain.size(), 600u);
        // Pieces shorter than a hop, of an odd length, and longer than a
        // whole batch of frames.
        for (const std::size_t piece : {std::size_t{97}, std::size_t{4096}, std::size_t{50001}})
            EXPECT_TRUE(same_bits(envelope_of(x, rate, GetParam().kernel, piece), plain))
                << rate << " Hz, pieces of " << piece;
    }
}

// However few frames the input holds: a partial batch at the end, or none.
TEST_P(EnvelopeKernels, ShortInputsGiveThePlainValues) {
    const std::vector<float> music = music_like(44100, 100, 1, test_seed());
    for (const std::size_t length :
         {std::size_t{100}, std::size_t{1024}, std::size_t{1024 + 441 * 5 + 3},
          std::size_t{1024 + 441 * 40}}) {
        const std::vector<float> x(music.begin(),
                                   music.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_TRUE(same_bits(envelope_of(x, 44100, GetParam().kernel, 333),
                              envelope_of(x, 44100, EnvelopeKernel::plain, 333)))
            << length << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EnvelopeKernels, ::testing::ValuesIn(kKernels),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pulsor::test
