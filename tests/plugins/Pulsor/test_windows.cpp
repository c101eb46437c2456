// SPDX-License-Identifier: MIT
// The seven analysis windows against a double-precision closed form, the
// published three-decimal values for N = 8, and the bit-level features that
// single-precision angles leave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "plugins/Pulsor/windows.h"

namespace {

std::vector<float> window(int n, int type)
{
    std::vector<float> w(static_cast<size_t>(n) + 2, -99.0f);  // one guard value at each end
    fillWindow(w.data() + 1, n, type);
    EXPECT_EQ(w.front(), -99.0f);
    EXPECT_EQ(w.back(), -99.0f);
    return std::vector<float>(w.begin() + 1, w.end() - 1);
}

// The windows in double precision from their decimal coefficients. The
// cosine sums are evaluated at i - 1 and their last term at 3 pi, as the
// unit's windows are.
double referenceWindow(int i, int n, int type)
{
    const double pi = 3.14159265358979323846;
    static const double a[4][4] = {{0.44859, 0.49364, 0.05677, 0},
                                   {0.42323, 0.49755, 0.07922, 0},
                                   {0.402217, 0.49703, 0.09892, 0.00188},
                                   {0.35875, 0.48829, 0.14128, 0.01168}};
    if (type == 0) return 1.0;
    if (type == 1) return 0.5 * (1 - std::cos(2 * pi * i / (n - 1)));
    if (type == 2) return 0.54 - 0.46 * std::cos(2 * pi * i / (n - 1));
    const double x = (i - 1.0) / (n - 1);
    const double* c = a[type - 3];
    return c[0] - c[1] * std::cos(2 * pi * x) + c[2] * std::cos(4 * pi * x) - c[3] * std::cos(3 * pi * x);
}

TEST(Windows, FollowTheirClosedFormsForEveryTypeAndSize)
{
    // The angles are formed in single precision: an error of a few float
    // ulps of 4 pi (about 1e-6 rad) times a coefficient below 0.5, plus the
    // float rounding of the coefficients and of the stored value.
    const double tol = 2e-6;
    for (int n : {8, 64, 1024, 8192}) {
        for (int type = 0; type <= 6; type++) {
            SCOPED_TRACE("n=" + std::to_string(n) + " type=" + std::to_string(type));
            const std::vector<float> w = window(n, type);
            for (int i = 0; i < n; i++) ASSERT_NEAR(w[i], referenceWindow(i, n, type), tol) << "i=" << i;
        }
    }
}

struct EightCase {
    const char* name;
    int type;
    double values[8];
};

class WindowOfEight : public testing::TestWithParam<EightCase> {};

TEST_P(WindowOfEight, MatchesItsThreeDecimalTable)
{
    const EightCase& c = GetParam();
    const std::vector<float> w = window(8, c.type);
    for (int i = 0; i < 8; i++) EXPECT_NEAR(w[i], c.values[i], 0.0005) << "i=" << i;
}

INSTANTIATE_TEST_SUITE_P(
    Types, WindowOfEight,
    testing::Values(
        EightCase{"rectangular", 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        EightCase{"hann", 1, {0.000, 0.188, 0.611, 0.950, 0.950, 0.611, 0.188, 0.000}},
        EightCase{"hamming", 2, {0.080, 0.253, 0.642, 0.954, 0.954, 0.642, 0.253, 0.080}},
        EightCase{"cosine_sum_3_starts_one_sample_late", 3, {0.128, 0.012, 0.128, 0.507, 0.929, 0.929, 0.507, 0.128}},
        EightCase{"cosine_sum_6_is_not_symmetric", 6, {0.020, 0.000, 0.020, 0.351, 0.894, 0.879, 0.330, 0.025}}),
    pulsor::test::CaseName());

TEST(Windows, HannEndsJustAboveZeroBecauseTwoPiIsRoundedUpInSinglePrecision)
{
    const std::vector<float> w = window(8, 1);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_GT(w[7], 0.0f);
    EXPECT_LT(w[7], 1e-14f);
}

TEST(Windows, CosineSumsHoldTheirStartingValueAtIndexOneAndMirrorItAtZeroAndTwo)
{
    // At i = 1 every angle is exactly 0, so the value is the coefficient sum.
    for (int type = 3; type <= 6; type++) {
        SCOPED_TRACE("type=" + std::to_string(type));
        const std::vector<float> w = window(1024, type);
        EXPECT_EQ(w[0], w[2]);
        EXPECT_NEAR(w[1], referenceWindow(1, 1024, type), 1e-7);
    }
    const std::vector<float> w3 = window(1024, 3);
    EXPECT_LT(w3[1], w3[0]);
    EXPECT_NEAR(w3[512], 0.999, 0.0005);
    const std::vector<float> w6 = window(1024, 6);
    EXPECT_NEAR(w6[0], 6e-05, 1e-5);
    EXPECT_NEAR(w6[1023], 0.023, 0.0005);
}

// Each window value step by step, with the precision of every operation
// spelled out: i and N as floats, the angle and the cosine-sum abscissa in
// single precision with 2 pi, 4 pi and 3 pi as single-precision constants,
// the cosines and the weighted sum in double from single-precision
// coefficients (a3 in double), the result rounded to float.
float windowStepByStep(int i, int n, int type)
{
    const float fi = static_cast<float>(i);
    const float fn = static_cast<float>(n);
    const float denominator = fn - 1.0f;
    const float twoPi = static_cast<float>(6.2831854820251465);
    const float fourPi = static_cast<float>(12.566370964050293);
    const float threePi = static_cast<float>(9.42477798461914);
    if (type == 0) return 1.0f;
    if (type == 1 || type == 2) {
        const float product = fi * twoPi;
        const float theta = product / denominator;
        const double c = std::cos(static_cast<double>(theta));
        if (type == 1) {
            const double oneMinus = 1.0 - c;
            return static_cast<float>(0.5 * oneMinus);
        }
        const double a0 = 0.54f;
        const double a1 = 0.46f;
        const double term = a1 * c;
        return static_cast<float>(a0 - term);
    }
    static const float a[4][3] = {{0.44859f, 0.49364f, 0.05677f},
                                  {0.42323f, 0.49755f, 0.07922f},
                                  {0.402217f, 0.49703f, 0.09892f},
                                  {0.35875f, 0.48829f, 0.14128f}};
    static const double a3[4] = {0, 0, 0.00188, 0.01168};
    const float numerator = fi - 1.0f;
    const float x = numerator / denominator;
    const float theta1 = x * twoPi;
    const float theta2 = x * fourPi;
    const float theta3 = x * threePi;
    const double t1 = static_cast<double>(a[type - 3][1]) * std::cos(static_cast<double>(theta1));
    const double t2 = static_cast<double>(a[type - 3][2]) * std::cos(static_cast<double>(theta2));
    double w = static_cast<double>(a[type - 3][0]) - t1;
    w = w + t2;
    if (type >= 5) {
        const double t3 = a3[type - 3] * std::cos(static_cast<double>(theta3));
        w = w - t3;
    }
    return static_cast<float>(w);
}

TEST(Windows, EveryValueIsRoundedAsItsStepsAreWritten)
{
    // Bit for bit: a value whose angle were formed in double, or whose
    // coefficients were double constants, differs in the last bits and passes
    // the closed-form tolerance above, but not this.
    for (int n : {2, 8, 100, 1024, 8192}) {
        for (int type = 0; type <= 6; type++) {
            SCOPED_TRACE("n=" + std::to_string(n) + " type=" + std::to_string(type));
            const std::vector<float> w = window(n, type);
            for (int i = 0; i < n; i++) {
                const float expected = windowStepByStep(i, n, type);
                ASSERT_EQ(std::memcmp(&w[i], &expected, sizeof expected), 0)
                    << "i=" << i << " got " << w[i] << " expected " << expected;
            }
        }
    }
}

}  // namespace
