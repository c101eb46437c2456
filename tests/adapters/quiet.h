// SPDX-License-Identifier: MIT
// Discards what the process prints while it lives, when asked to: the
// adapter tests silence the unit's lines around each call, except where
// several threads run at once and the caller captures once around them all
// (a capture redirects the whole process's standard output).
#ifndef ADAPTERS_QUIET_H
#define ADAPTERS_QUIET_H

#include <optional>

#include "support/stdout_capture.h"

namespace pulsor::test {

class QuietUnless {
public:
    explicit QuietUnless(bool quiet) {
        if (quiet) capture_.emplace();
    }

private:
    std::optional<StdoutCapture> capture_;
};

}  // namespace pulsor::test

#endif  // ADAPTERS_QUIET_H
