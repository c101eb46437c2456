// SPDX-License-Identifier: MIT
#include "live/console_capture.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "live/spsc_ring.h"

namespace pulsor::live {
namespace {

struct Capture {
    explicit Capture(std::size_t capacity) : ring(capacity) {}
    SpscRing<char> ring;
    std::atomic<uint64_t> dropped_lines{0};
    FILE* stream = nullptr;    // the ring's stdio stream
    FILE* original = nullptr;  // stdout before install()
    bool dropping = false;  // the rest of the current line is dropped (writer side)
    char stdio_buffer[1024];
};

Capture* g_capture = nullptr;

// Called by stdio on the writing thread: copies into the ring, drops what
// does not fit up to the end of its line, and always reports success so
// that the stream never enters an error state.
ssize_t write_to_ring(void* cookie, const char* data, size_t size) {
    Capture& c = *static_cast<Capture*>(cookie);
    for (size_t i = 0; i < size; ++i) {
        const char ch = data[i];
        if (!c.dropping && !c.ring.push(ch)) c.dropping = true;
        if (ch == '\n' && c.dropping) {
            c.dropping = false;
            c.dropped_lines.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

bool ConsoleCapture::install(std::size_t capacity_bytes, std::string& error) {
    if (g_capture != nullptr) {
        std::fflush(stdout);
        if (stdout != g_capture->stream) g_capture->original = stdout;
        stdout = g_capture->stream;
        return true;
    }
    auto capture = std::make_unique<Capture>(capacity_bytes);
    cookie_io_functions_t functions{};
    functions.write = write_to_ring;
    FILE* stream = fopencookie(capture.get(), "w", functions);
    if (stream == nullptr) {
        error = "cannot redirect the unit's console output";
        return false;
    }
    // A buffer of our own, so stdio allocates none on the first write from
    // the audio thread; line buffering hands each line over at once.
    setvbuf(stream, capture->stdio_buffer, _IOLBF, sizeof capture->stdio_buffer);
    std::fflush(stdout);
    capture->stream = stream;
    capture->original = stdout;
    stdout = stream;
    g_capture = capture.release();  // lives as long as the process
    return true;
}

void ConsoleCapture::restore() {
    if (g_capture == nullptr || stdout != g_capture->stream) return;
    std::fflush(stdout);
    stdout = g_capture->original;
}

std::size_t ConsoleCapture::drain(std::string& out) {
    if (g_capture == nullptr) return 0;
    std::size_t moved = 0;
    char ch = 0;
    while (g_capture->ring.pop(ch)) {
        out.push_back(ch);
        ++moved;
    }
    return moved;
}

uint64_t ConsoleCapture::dropped_lines() {
    return g_capture == nullptr ? 0 : g_capture->dropped_lines.load(std::memory_order_relaxed);
}

}  // namespace pulsor::live
