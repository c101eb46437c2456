// SPDX-License-Identifier: MIT
// Golden files: reviewed text fixtures under tests/golden. A test hands its
// obtained text to check_golden, which always writes it into the build tree
// and compares it with the kept file byte for byte.
#ifndef SUPPORT_GOLDEN_H
#define SUPPORT_GOLDEN_H

#include <string>

namespace pulsor::test {

struct GoldenResult {
    bool matches = false;
    std::string obtained_path;  // where the obtained text was written
    std::string golden_path;    // the kept fixture
    std::string message;        // on a mismatch: the first differing line and the re-bless command
};

// `name` is a file name inside tests/golden (for example "trace.csv").
GoldenResult check_golden(const std::string& name, const std::string& obtained);

}  // namespace pulsor::test

#endif  // SUPPORT_GOLDEN_H
