// SPDX-License-Identifier: MIT
#include "plugins/Pulsor/windows.h"

#include <math.h>

// The angle constants as single-precision values (2pi, 4pi and 3pi rounded
// to float), so that every angle below is formed exactly as in single
// precision.
static const float kTwoPi = 6.2831854820251465f;
static const float kFourPi = 12.566370964050293f;
static const float kThreePi = 9.42477798461914f;

// Coefficients of the cosine sums, types 3 to 6. a0..a2 are single-precision
// constants widened to double; a3 is a double constant. Type 3 sums to 0.999
// and type 5's a0 is 0.402217: both as the unit has always computed them.
struct CosineSum {
    float a0, a1, a2;
    double a3;
};
static const CosineSum kCosineSums[4] = {
    {0.44859f, 0.49364f, 0.05677f, 0.0},
    {0.42323f, 0.49755f, 0.07922f, 0.0},
    {0.402217f, 0.49703f, 0.09892f, 0.00188},
    {0.35875f, 0.48829f, 0.14128f, 0.01168},
};

void fillWindow(float* window, int n, int type)
{
    // Angles in single precision over the denominator n - 1 (formed in
    // single), the cosines and the weighted sums in double; each value is
    // rounded to float when stored.
    const float denominator = static_cast<float>(n) - 1.0f;
    for (int i = 0; i < n; i++) {
        const float fi = static_cast<float>(i);
        double value = 1.0;
        if (type == 1 || type == 2) {
            const float product = fi * kTwoPi;
            const float theta = product / denominator;
            if (type == 1) value = 0.5 * (1.0 - cos(static_cast<double>(theta)));
            else value = static_cast<double>(0.54f) - static_cast<double>(0.46f) * cos(static_cast<double>(theta));
        } else if (type >= 3 && type <= 6) {
            // The cosine sums are evaluated at i - 1: one sample early, so
            // w[0] equals w[2]. The last term uses 3pi, so types 5 and 6 are
            // not symmetric.
            const CosineSum& c = kCosineSums[type - 3];
            const float numerator = fi - 1.0f;
            const float x = numerator / denominator;
            const float theta1 = x * kTwoPi;
            const float theta2 = x * kFourPi;
            const float theta3 = x * kThreePi;
            value = static_cast<double>(c.a0) - static_cast<double>(c.a1) * cos(static_cast<double>(theta1)) +
                    static_cast<double>(c.a2) * cos(static_cast<double>(theta2));
            if (type >= 5) value = value - c.a3 * cos(static_cast<double>(theta3));
        }
        window[i] = static_cast<float>(value);
    }
}
