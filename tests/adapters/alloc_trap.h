// SPDX-License-Identifier: MIT
// Counts heap allocations, frees and mutex locks made by this thread while
// the trap is armed. The test executable replaces malloc and its relatives
// and pthread mutex and rwlock locking, so every call in the process passes
// through the counters, whichever library makes it. Unavailable (available()
// false) under AddressSanitizer, which must own malloc itself.
#ifndef ADAPTERS_ALLOC_TRAP_H
#define ADAPTERS_ALLOC_TRAP_H

#include <cstddef>

namespace pulsor::test {

class AllocTrap {
public:
    static bool available();

    AllocTrap();   // counters at zero, disarmed
    ~AllocTrap();  // disarms

    void arm();
    void disarm();

    std::size_t allocations() const;  // malloc, calloc, realloc, the aligned forms, operator new
    std::size_t frees() const;        // free of a non-null pointer, operator delete
    std::size_t locks() const;        // mutex lock and trylock, rwlock read and write lock
    std::size_t armed_calls() const;  // how often arm() ran
};

}  // namespace pulsor::test

#endif  // ADAPTERS_ALLOC_TRAP_H
