// SPDX-License-Identifier: MIT
#include "support/stdout_capture.h"

#include <unistd.h>

namespace pulsor::test {

// Swaps descriptor 1 for a temporary file and puts the saved duplicate back before that file is
// read.
StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_fd_ = dup(STDOUT_FILENO);
    if (file_ != nullptr && saved_fd_ >= 0) {
        dup2(fileno(file_), STDOUT_FILENO);
    }
}

StdoutCapture::~StdoutCapture()
{
    restore();
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void StdoutCapture::restore()
{
    // After text() has run, the destructor's call stops here.
    if (saved_fd_ < 0) {
        return;
    }
    // Must precede dup2, while buffered output still goes to the file.
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
}

std::string StdoutCapture::text()
{
    restore();
    std::string text;
    if (file_ == nullptr) {
        return text;
    }
    // Writes through descriptor 1 advanced the offset it shares with file_.
    std::rewind(file_);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
        text.append(chunk, got);
    }
    return text;
}

}  // namespace pulsor::test
