// SPDX-License-Identifier: MIT
// The unit prints its beat lines on standard output from the audio thread.
// ConsoleCapture points the process's stdout stream at a lock-free byte
// ring instead of file descriptor 1, so those writes never block: a line that
// does not fit is dropped whole and counted. An ordinary thread drains the
// ring. File descriptor 1 itself is left alone: pulsor live writes its own
// output there with write(2), never through stdout.
#ifndef LIVE_CONSOLE_CAPTURE_H
#define LIVE_CONSOLE_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pulsor::live {

class ConsoleCapture {
public:
    // Points stdout at the ring (the ring is made once per process). False
    // with `error` set on failure.
    static bool install(std::size_t capacity_bytes, std::string& error);
    // Gives stdout back the stream it had before install().
    static void restore();
    // Moves what the ring holds to the end of `out`; returns the bytes moved.
    static std::size_t drain(std::string& out);
    static uint64_t dropped_lines();
};

}  // namespace pulsor::live

#endif  // LIVE_CONSOLE_CAPTURE_H
