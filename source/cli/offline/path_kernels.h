// SPDX-License-Identifier: MIT
// The tempo path's inner step: for every tempo index, the best predecessor
// within the reach of one row's drift. Every kernel makes the plain loop's
// comparisons in its order, several indices at a time, so all give the same
// scores and steps.
#ifndef CLI_OFFLINE_PATH_KERNELS_H
#define CLI_OFFLINE_PATH_KERNELS_H

#include <cstdint>

namespace pulsor::cli::offline {

// For every index i < n, the best of padded[reach + i + d] + step_cost[|d|]
// over |d| <= reach, the candidates taken in increasing order of d (the
// first of equal scores wins; a score that is not a number never wins),
// into best[i], and its d into back[i]. `padded` holds the scores with
// reach + 8 values of -infinity on either side, which never win.
using PredecessorFunction = void (*)(const double* padded, const double* step_cost, int reach,
                                     int n, double* best, int8_t* back);

enum class PathKernel { plain, sse2, avx512, best };

// Null when the kernel is not built or the processor cannot run it; `best`
// is the widest one it runs.
PredecessorFunction predecessor_kernel(PathKernel kernel);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_PATH_KERNELS_H
