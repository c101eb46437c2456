// SPDX-License-Identifier: MIT
#include "cli/beat_eval.h"

#include <cmath>

namespace pulsor::cli {

BeatScore f_measure(const std::vector<double>& reference, const std::vector<double>& estimated,
                    double tolerance_s, double skip_s) {
    std::vector<double> ref, est;
    for (double t : reference)
        if (t >= skip_s) ref.push_back(t);
    for (double t : estimated)
        if (t >= skip_s) est.push_back(t);
    BeatScore s;
    s.reference = static_cast<int>(ref.size());
    s.estimated = static_cast<int>(est.size());
    std::size_t j = 0;
    // Both lists ascend, so an estimate too early for this beat is too early for later ones and j
    // never moves back.
    for (double r : ref) {
        while (j < est.size() && est[j] < r - tolerance_s) ++j;
        if (j < est.size() && std::fabs(est[j] - r) <= tolerance_s) {
            ++s.matched;
            ++j;
        }
    }
    // Two empty lists agree perfectly; if just one is empty, the score stays 0.
    if (s.reference == 0 && s.estimated == 0) {
        s.f_measure = 1.0;
    } else if (s.matched > 0) {
        // A match means neither divisor is zero; 3 matched of 4 estimated and 6 reference beats
        // give 0.75, 0.5 and a score of 0.6.
        const double p = static_cast<double>(s.matched) / s.estimated;
        const double r = static_cast<double>(s.matched) / s.reference;
        s.f_measure = 2 * p * r / (p + r);
    }
    return s;
}

}  // namespace pulsor::cli
