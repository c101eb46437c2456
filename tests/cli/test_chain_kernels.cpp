// SPDX-License-Identifier: MIT
// The beat placement's chain kernels against a loop written here: the
// largest score above 0 and the first candidate reaching it, over counts
// around the register widths, ties, infinities, not-a-number values,
// signed zeros and subnormals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli/offline/chain_kernels.h"

namespace pulsor::test {
namespace {

using cli::offline::chain_kernel;
using cli::offline::ChainFunction;
using cli::offline::ChainKernel;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Answer {
    double best;
    int arg;
};

// The candidates in order, each replacing the best so far only when above it.
Answer reference(const std::vector<double>& score, const std::vector<double>& cost) {
    Answer a{0.0, -1};
    const int count = static_cast<int>(score.size());
    for (int j = 0; j < count; ++j) {
        const double s =
            score[static_cast<std::size_t>(j)] - cost[static_cast<std::size_t>(count - 1 - j)];
        if (s > a.best) a = {s, j};
    }
    return a;
}

// `cost` is stored as the placement stores it: by spacing, so candidate j's
// cost sits count - 1 - j from its start and the kernel reads it backwards.
Answer run(ChainFunction f, const std::vector<double>& score, const std::vector<double>& cost) {
    Answer a{7.0, 99};
    const int count = static_cast<int>(score.size());
    const double* cost_end = count > 0 ? cost.data() + count - 1 : cost.data();  // none read at 0
    a.arg = f(score.data(), cost_end, count, a.best);
    return a;
}

TEST(ChainKernels, ReferenceOnAHandWorkedCase) {
    // Scores 1 - 0.5, 3 - 1 and 2 - 0: candidates 1 and 2 tie at 2, the first wins.
    const Answer a = reference({1, 3, 2}, {0, 1, 0.5});
    EXPECT_EQ(a.best, 2.0);
    EXPECT_EQ(a.arg, 1);
    const Answer none = reference({-1, 0}, {0, 0});
    EXPECT_EQ(none.arg, -1);
    EXPECT_EQ(none.best, 0.0);
}

enum class Values { random, ties, rare, none_above };

struct Case {
    const char* kernel_name;
    ChainKernel kernel;
    int count;
    Values values;
};

void fill(Values v, std::mt19937& rng, std::vector<double>& score, std::vector<double>& cost) {
    std::uniform_real_distribution<double> u(-2, 10);
    std::uniform_int_distribution<int> small(-1, 3);
    for (std::size_t i = 0; i < score.size(); ++i) {
        score[i] = v == Values::ties ? small(rng) : u(rng);
        cost[i] = v == Values::ties ? small(rng) % 2 : u(rng) * 0.1;
        if (v == Values::none_above) score[i] = -std::abs(score[i]) - cost[i] * cost[i];
    }
    if (v == Values::rare) {
        const double rare[] = {kNaN, -kInf, kInf, std::numeric_limits<double>::denorm_min(),
                               -0.0, 0.0,   1e300};
        for (std::size_t i = 0; i < score.size(); i += 2) score[i] = rare[(i / 2) % 7];
        for (std::size_t i = 1; i < cost.size(); i += 3) cost[i] = rare[(i / 3 + 2) % 7];
    }
}

class AgainstReference : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstReference, SameBestAndFirstCandidate) {
    const Case& c = GetParam();
    const ChainFunction f = chain_kernel(c.kernel);
    if (!f) GTEST_SKIP() << "kernel not available on this processor";
    std::mt19937 rng(static_cast<uint32_t>(c.count * 7 + static_cast<int>(c.values)));
    std::vector<double> score(static_cast<std::size_t>(c.count)), cost(score.size());
    for (int trial = 0; trial < 20; ++trial) {
        fill(c.values, rng, score, cost);
        const Answer want = reference(score, cost);
        const Answer got = run(f, score, cost);
        ASSERT_EQ(want.arg, got.arg) << "trial " << trial;
        ASSERT_EQ(0, std::memcmp(&want.best, &got.best, sizeof want.best)) << "trial " << trial;
    }
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    const std::pair<const char*, ChainKernel> kernels[] = {{"plain", ChainKernel::plain},
                                                           {"avx512", ChainKernel::avx512},
                                                           {"best", ChainKernel::best}};
    for (const auto& [name, kernel] : kernels)
        for (int count : {0, 1, 7, 8, 9, 16, 17, 75, 150})
            for (Values v : {Values::random, Values::ties, Values::rare, Values::none_above})
                cases.push_back({name, kernel, count, v});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const char* values[] = {"random", "ties", "rare", "none_above"};
    return std::string(info.param.kernel_name) + "_" + std::to_string(info.param.count) + "_" +
           values[static_cast<int>(info.param.values)];
}

INSTANTIATE_TEST_SUITE_P(Kernels, AgainstReference, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace pulsor::test
