// SPDX-License-Identifier: MIT
// A main() for benchmark programs that run the Pulsor unit. The unit prints
// its configuration and every beat on standard output; those lines would bury
// the results, so the program sends standard output to /dev/null and gives
// Google Benchmark's console reporter a copy of the original stream. The cost
// of formatting the unit's lines stays in the measurement, as in a real host.
// Machine-readable results: --benchmark_out=FILE --benchmark_out_format=json.
#ifndef BENCH_QUIET_CONSOLE_H
#define BENCH_QUIET_CONSOLE_H

namespace pulsor::bench {

int run_benchmarks_with_unit_output_silenced(int argc, char** argv);

}  // namespace pulsor::bench

#endif  // BENCH_QUIET_CONSOLE_H
