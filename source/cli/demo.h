// SPDX-License-Identifier: MIT
// `pulsor demo`: tracks a synthesised drum track whose beats are known and
// prints what was found beside the truth.
#ifndef CLI_DEMO_H
#define CLI_DEMO_H

#include <string>

#include "cli/options.h"

namespace pulsor::cli {

// Returns the exit status.
int run_demo(const Options& options, const std::string& bundle);

}  // namespace pulsor::cli

#endif  // CLI_DEMO_H
