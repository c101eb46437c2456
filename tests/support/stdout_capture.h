// SPDX-License-Identifier: MIT
// Captures what the process writes to standard output (file descriptor 1)
// between construction and text(): printf from the unit goes to a temporary
// file instead of the terminal. Not thread-safe; one capture at a time.
#ifndef SUPPORT_STDOUT_CAPTURE_H
#define SUPPORT_STDOUT_CAPTURE_H

#include <cstdio>
#include <string>

namespace pulsor::test {

class StdoutCapture {
public:
    StdoutCapture();   // flushes stdout, then redirects fd 1
    ~StdoutCapture();  // restores fd 1 if text() has not run
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Flushes, restores fd 1 and returns everything written meanwhile.
    std::string text();

private:
    void restore();
    std::FILE* file_ = nullptr;
    int saved_fd_ = -1;
};

}  // namespace pulsor::test

#endif  // SUPPORT_STDOUT_CAPTURE_H
