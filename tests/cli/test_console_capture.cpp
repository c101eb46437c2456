// SPDX-License-Identifier: MIT
// The unit's console capture with many threads at once: each capture gets
// exactly its own thread's lines, whole and in order, while captures come and
// go on other threads, and what threads without a capture print reaches the
// real standard output, every line once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_capture.h"
#include "support/stdout_capture.h"

namespace pulsor::cli {
namespace {

// The unit's three ways of printing: printf, puts and putchar.
void print_line(int thread, int round, int k) {
    // The case decides only how the line is printed, not its text, so the caller can build one
    // expected string for any k. With 7 lines a round, k = 0, 3, 6 take printf, 1 and 4 puts, 2
    // and 5 the split way.
    switch (k % 3) {
        case 0:
            std::printf("thread %d round %d line %d\n", thread, round, k);
            break;
        case 1: {
            const std::string text = "thread " + std::to_string(thread) + " round " +
                                     std::to_string(round) + " line " + std::to_string(k);
            // puts adds the newline itself, so the text carries none.
            std::puts(text.c_str());
            break;
        }
        default:
            // One line in two calls: other threads may print between them, and the capture must
            // still join the halves.
            std::printf("thread %d round %d line %d", thread, round, k);
            std::putchar('\n');
    }
}

TEST(ConsoleCapture, ThreadsEachGetTheirOwnLinesWhileOthersPrintThrough) {
    constexpr int kCapturing = 6, kTalking = 3, kRounds = 300, kLines = 7, kSaid = 2000;
    // Each capturing thread writes only its own element, and the counts are read after the joins,
    // so no lock is needed.
    std::vector<int> wrong_rounds(kCapturing, 0);
    test::StdoutCapture real;
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kCapturing; ++t) {
            threads.emplace_back([t, &wrong_rounds] {
                for (int round = 0; round < kRounds; ++round) {
                    ConsoleCapture capture;  // made and ended every round
                    // A failed capture counts as a wrong round and prints nothing, as its lines
                    // could otherwise reach the real output.
                    if (!capture.ok()) {
                        ++wrong_rounds[t];
                        continue;
                    }
                    std::vector<std::string> expected;
                    for (int k = 0; k < kLines; ++k) {
                        print_line(t, round, k);
                        expected.push_back("thread " + std::to_string(t) + " round " +
                                           std::to_string(round) + " line " + std::to_string(k));
                    }
                    if (!capture.has_lines() || capture.lines() != expected) ++wrong_rounds[t];
                }
            });
        }
        for (int t = 0; t < kTalking; ++t)
            threads.emplace_back([t] {
                for (int k = 0; k < kSaid; ++k) std::printf("said %d %d\n", t, k);
            });
        for (std::thread& thread : threads) thread.join();
    }
    // Flushes every open output stream, so that text still buffered by stdio is there when the
    // real output is read.
    std::fflush(nullptr);
    const std::string out = real.text();
    for (int t = 0; t < kCapturing; ++t) EXPECT_EQ(wrong_rounds[t], 0) << "thread " << t;

    std::vector<std::string> said, expected;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches only at the start of the line.
        EXPECT_EQ(line.rfind("thread ", 0), std::string::npos)
            << "a captured line escaped: " << line;
        said.push_back(line);
    }
    for (int t = 0; t < kTalking; ++t)
        for (int k = 0; k < kSaid; ++k)
            expected.push_back("said " + std::to_string(t) + " " + std::to_string(k));
    // The talking threads interleave in any order, so both lists are sorted. Sorting keeps
    // duplicates, so a lost or doubled line among the 3 * 2000 still makes them differ.
    std::sort(said.begin(), said.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(said, expected);
}

TEST(ConsoleCapture, NestedCaptureTakesTheLinesWhileItLives) {
    ConsoleCapture outer;
    ASSERT_TRUE(outer.ok());
    std::printf("before\n");
    {
        ConsoleCapture inner;
        ASSERT_TRUE(inner.ok());
        std::printf("inside\n");
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"inside"});
        // Left without a newline when the inner capture ends: the outer one must then see "line",
        // not "half a line".
        std::printf("half a ");
    }
    std::printf("line\n");
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"before", "line"}));
}

}  // namespace
}  // namespace pulsor::cli
