// SPDX-License-Identifier: MIT
// The traps must see what they are meant to catch, or their zero counts in
// the plug-in tests would prove nothing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <shared_mutex>

#include "lock_trap.h"

namespace pulsor::test {
namespace {

TEST(LockTrap, CountsLocksOnlyWhileArmed) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::mutex std_mutex;  // locks through libstdc++, another library
    std::shared_mutex shared;
    LockTrap::reset();
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    EXPECT_EQ(LockTrap::count(), 0u) << "counted while disarmed";
    LockTrap::arm();
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    { std::lock_guard<std::mutex> held(std_mutex); }
    { std::shared_lock<std::shared_mutex> held(shared); }
    LockTrap::disarm();
    EXPECT_EQ(LockTrap::count(), 3u);
}

}  // namespace
}  // namespace pulsor::test
