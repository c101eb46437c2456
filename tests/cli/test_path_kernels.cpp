// SPDX-License-Identifier: MIT
// The tempo path's predecessor kernels: the plain loop on a case worked out
// by hand, and every faster kernel against the plain one bit for bit, on
// bank sizes around its register widths, every reach, ties, infinities,
// not-a-number scores and subnormal values.
#include "cli/offline/path_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pulsor::test {
namespace {

using cli::offline::PathKernel;
using cli::offline::PredecessorFunction;
using cli::offline::predecessor_kernel;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Result {
    std::vector<double> best;
    std::vector<int8_t> back;
};

// The scores padded as the kernels take them: reach + 8 values of -infinity on either side.
Result run(PredecessorFunction f, const std::vector<double>& scores,
           const std::vector<double>& step_cost, int reach) {
    const int n = static_cast<int>(scores.size());
    std::vector<double> padded(scores.size() + 2 * (reach + 8), -kInf);
    std::copy(scores.begin(), scores.end(), padded.begin() + reach + 8);
    Result r{std::vector<double>(scores.size(), 7.0), std::vector<int8_t>(scores.size(), 99)};
    f(padded.data() + 8, step_cost.data(), reach, n, r.best.data(), r.back.data());
    return r;
}

TEST(PathKernels, PlainOnAHandWorkedCase) {
    // Step costs 0 and -1; index 0 takes 5 - 1 from index 1, index 2 ties
    // 4 from index 1 against nothing better, index 1 keeps its own 5.
    const Result r = run(predecessor_kernel(PathKernel::plain), {0, 5, 1}, {0, -1}, 1);
    EXPECT_EQ(r.best, (std::vector<double>{4, 5, 4}));
    EXPECT_EQ(r.back, (std::vector<int8_t>{1, 0, -1}));
    // Equal candidates: the first in increasing order of d wins.
    const Result tie = run(predecessor_kernel(PathKernel::plain), {3, 0, 3}, {0, 0}, 1);
    EXPECT_EQ(tie.back[1], -1);
}

struct Shape {
    const char* name;
    int n;
    int reach;
};

const Shape kShapes[] = {
    {"one", 1, 1},          {"seven", 7, 3},        {"eight", 8, 15},
    {"nine", 9, 2},         {"thirty_one", 31, 15}, {"thirty_two", 32, 1},
    {"thirty_three", 33, 40}, {"tool_defaults", 184, 15}, {"largest", 300, 127},
};

struct KernelName {
    const char* name;
    PathKernel kernel;
};

const KernelName kFast[] = {{"sse2", PathKernel::sse2}, {"avx512", PathKernel::avx512}, {"best", PathKernel::best}};

enum class Values { random, ties, rare };

struct Case {
    KernelName kernel;
    Shape shape;
    Values values;
};

std::vector<double> make_scores(const Shape& s, Values v, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-50, 0);
    std::uniform_int_distribution<int> small(-3, 0);
    std::vector<double> x(static_cast<std::size_t>(s.n));
    for (double& e : x) e = v == Values::ties ? small(rng) : u(rng);
    if (v == Values::rare) {
        const double rare[] = {std::numeric_limits<double>::quiet_NaN(), -kInf, kInf,
                               std::numeric_limits<double>::denorm_min(), -0.0, 1e300};
        for (std::size_t i = 0; i < x.size(); i += 3) x[i] = rare[(i / 3) % 6];
    }
    return x;
}

class FastAgainstPlain : public ::testing::TestWithParam<Case> {};

TEST_P(FastAgainstPlain, SameScoresAndSteps) {
    const Case& c = GetParam();
    const PredecessorFunction fast = predecessor_kernel(c.kernel.kernel);
    if (!fast) GTEST_SKIP() << "kernel not available on this processor";
    std::mt19937 rng(static_cast<uint32_t>(c.shape.n * 131 + c.shape.reach));
    std::vector<double> step_cost(static_cast<std::size_t>(c.shape.reach) + 1);
    for (int d = 0; d <= c.shape.reach; ++d)
        step_cost[static_cast<std::size_t>(d)] = c.values == Values::ties ? -(d % 2) : -0.01 * d * d;
    for (int trial = 0; trial < 4; ++trial) {
        const std::vector<double> scores = make_scores(c.shape, c.values, rng);
        const Result want = run(predecessor_kernel(PathKernel::plain), scores, step_cost, c.shape.reach);
        const Result got = run(fast, scores, step_cost, c.shape.reach);
        ASSERT_EQ(0, std::memcmp(want.best.data(), got.best.data(), want.best.size() * sizeof(double)));
        ASSERT_EQ(want.back, got.back);
    }
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const KernelName& k : kFast)
        for (const Shape& s : kShapes)
            for (Values v : {Values::random, Values::ties, Values::rare}) cases.push_back({k, s, v});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const char* values[] = {"random", "ties", "rare"};
    return std::string(info.param.kernel.name) + "_" + info.param.shape.name + "_" +
           values[static_cast<int>(info.param.values)];
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastAgainstPlain, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace pulsor::test
