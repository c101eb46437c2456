// SPDX-License-Identifier: MIT
// The beat placement's inner step: the best earlier beat for a beat at step
// t, over the candidate steps in range. Every kernel gives the plain loop's
// answer: the same largest score (the same subtractions) and the first
// candidate that reaches it.
#ifndef CLI_OFFLINE_CHAIN_KERNELS_H
#define CLI_OFFLINE_CHAIN_KERNELS_H

namespace pulsor::cli::offline {

// Over j < count, the scores score[j] - cost_end[-j] (candidate j's chain
// score less the cost of its spacing, which shrinks as j grows) that are
// above 0: the largest into `best` (0 when none is) and the first j that
// reaches it, or -1 when none is above 0. A score that is not a number
// never wins.
using ChainFunction = int (*)(const double* score, const double* cost_end, int count, double& best);

enum class ChainKernel { plain, avx512, best };

// Null when the kernel is not built or the processor cannot run it; `best`
// is the fastest one it runs.
ChainFunction chain_kernel(ChainKernel kernel);

}  // namespace pulsor::cli::offline

#endif  // CLI_OFFLINE_CHAIN_KERNELS_H
