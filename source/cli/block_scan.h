// SPDX-License-Identifier: MIT
// Scans the tracking loop makes after every block or decision, four values
// at a time with SSE2 where the processor has it, with the plain loops'
// comparisons and so their answers.
#ifndef CLI_BLOCK_SCAN_H
#define CLI_BLOCK_SCAN_H

namespace pulsor::cli {

// The index of the first largest of v[0 .. n): the plain loop's `best`
// after `if (v[i] > v[best]) best = i` for i = 1 .. n - 1 (a value that is
// not a number never wins, and never loses when it comes first). 0 for n < 1.
int first_largest(const float* v, int n);

// The last i < n with v[i] > 0.5, or -1.
int last_above_half(const float* v, int n);

}  // namespace pulsor::cli

#endif  // CLI_BLOCK_SCAN_H
