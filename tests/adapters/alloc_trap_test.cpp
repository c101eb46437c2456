// SPDX-License-Identifier: MIT
// The trap must see what it is meant to catch, or its zero counts in the
// plug-in tests would prove nothing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "alloc_trap.h"

namespace pulsor::test {
namespace {

TEST(AllocTrap, CountsAllocationsFreesAndLocksOnlyWhileArmed) {
    if (!AllocTrap::available()) GTEST_SKIP() << "the trap cannot replace malloc under AddressSanitizer";
    AllocTrap trap;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    void* outside = std::malloc(32);
    trap.arm();
    void* volatile block = std::malloc(24);
    auto text = std::make_unique<std::string>(200, 'x');  // operator new, inside libstdc++
    text.reset();
    std::free(block);
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    trap.disarm();
    std::free(outside);
    EXPECT_GE(trap.allocations(), 3u);  // the string object and its characters, and the block
    EXPECT_GE(trap.frees(), 3u);
    EXPECT_EQ(trap.locks(), 1u);
    EXPECT_EQ(trap.armed_calls(), 1u);
}

}  // namespace
}  // namespace pulsor::test
