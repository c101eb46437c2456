// SPDX-License-Identifier: MIT
#include "quiet_console.h"

#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace pulsor::bench {

int run_benchmarks_with_unit_output_silenced(int argc, char** argv, benchmark::ConsoleReporter* reporter)
{
    // Removes the flags it recognises from argv, so the check after it sees only the leftovers.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::fflush(stdout);
    // The copy must be taken before freopen, which closes the original stream and with it the way
    // back to the console.
    const int console_fd = dup(STDOUT_FILENO);
    if (console_fd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("redirecting standard output");
        return 1;
    }
    // The buffer owns the descriptor and closes it when destroyed, so there is no separate close.
    __gnu_cxx::stdio_filebuf<char> console_buf(console_fd, std::ios::out);
    std::ostream console(&console_buf);
    // Asks the copy, because stdout is /dev/null by now.
    const bool color = isatty(console_fd) != 0;
    benchmark::ConsoleReporter plain(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                           : benchmark::ConsoleReporter::OO_Tabular);
    if (reporter == nullptr) {
        reporter = &plain;
    }
    reporter->SetOutputStream(&console);
    reporter->SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    console.flush();
    return 0;
}

}  // namespace pulsor::bench
