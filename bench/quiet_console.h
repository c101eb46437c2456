// SPDX-License-Identifier: MIT
// A main() for benchmark programs that run the Pulsor unit. The unit prints
// its configuration and every beat on standard output; those lines would bury
// the results, so the program sends standard output to /dev/null and gives
// Google Benchmark's console reporter a copy of the original stream. The cost
// of formatting the unit's lines stays in the measurement, as in a real host.
// Machine-readable results: --benchmark_out=FILE --benchmark_out_format=json.
#ifndef BENCH_QUIET_CONSOLE_H
#define BENCH_QUIET_CONSOLE_H

namespace benchmark {
class ConsoleReporter;
}

namespace pulsor::bench {

// `reporter`, when given, prints the results (a program that adds a summary
// of its own); otherwise a plain console reporter does, in colour on a
// terminal.
int run_benchmarks_with_unit_output_silenced(int argc, char** argv,
                                             benchmark::ConsoleReporter* reporter = nullptr);

}  // namespace pulsor::bench

#endif  // BENCH_QUIET_CONSOLE_H
