// SPDX-License-Identifier: MIT
// The plot keeps a bounded history of tempo curves from runs of any length.
#include <gtest/gtest.h>

#include "cli/plot.h"

namespace pulsor::cli {
namespace {

TEST(CurveHistory, StaysBoundedAndKeepsWholeEvenlySpacedCurves) {
    constexpr std::size_t kMax = 16;
    constexpr int kCount = 5;
    for (int added : {10, 31, 32, 33, 100, 1000}) {
        SCOPED_TRACE("curves added: " + std::to_string(added));
        CurveHistory h(kMax);
        for (int k = 0; k < added; ++k) {
            const float curve[kCount] = {float(k), 1, 2, 3, float(-k)};
            h.add(k * 10, curve, kCount);
        }
        ASSERT_EQ(h.samples().size(), h.curves().size());
        EXPECT_LT(h.curves().size(), 2 * kMax);
        EXPECT_GE(h.curves().size(), std::min<std::size_t>(added, kMax));
        EXPECT_EQ(h.samples().front(), 0);
        for (std::size_t i = 0; i < h.curves().size(); ++i) {
            const std::vector<float>& c = h.curves()[i];
            ASSERT_EQ(c.size(), static_cast<std::size_t>(kCount)) << "curve " << i;
            // Each kept curve belongs to its sample, and the kept ones are
            // evenly spaced in time.
            EXPECT_EQ(c[0] * 10, h.samples()[i]);
            EXPECT_EQ(c[4], -c[0]);
            if (i > 0) {
                EXPECT_EQ(h.samples()[i] - h.samples()[i - 1], h.samples()[1] - h.samples()[0]);
            }
        }
    }
}

}  // namespace
}  // namespace pulsor::cli
