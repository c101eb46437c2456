// SPDX-License-Identifier: MIT
// Counts the pthread mutex and rwlock locks that the calling thread takes
// while armed, wherever in the process they are taken (the dlopen'ed plug-in
// and bundle included): the test executable defines the lock functions and
// forwards to the C library's. Heap calls are the host layer's allocation
// trap's business (rt/alloc_trap.h); this one adds locks.
#ifndef ADAPTERS_LOCK_TRAP_H
#define ADAPTERS_LOCK_TRAP_H

#include <cstddef>

namespace pulsor::test {

class LockTrap {
public:
    static void arm();
    static void disarm();
    static void reset();
    // Locks taken on an armed thread since the last reset(): mutex lock and
    // trylock, rwlock read and write lock.
    static std::size_t count();
};

}  // namespace pulsor::test

#endif  // ADAPTERS_LOCK_TRAP_H
