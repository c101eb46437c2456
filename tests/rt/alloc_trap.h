// SPDX-License-Identifier: MIT
// A heap trap for the audio path. Linked into a test program, it sees every
// malloc, calloc, realloc, free, aligned allocation and operator new/delete
// made anywhere in the process, the dlopen'ed bundle included, and counts the
// ones made on an armed thread. Plain builds interpose the C allocation
// functions and replace the global operator new/delete; AddressSanitizer
// builds, which own the allocator, use its malloc and free hooks instead.
//
// Only one program should link this file: it defines malloc.
#ifndef RT_ALLOC_TRAP_H
#define RT_ALLOC_TRAP_H

#include <cstddef>
#include <string>

namespace pulsor::rt {

enum class HeapCall { kMalloc, kCalloc, kRealloc, kAligned, kFree, kNew, kDelete };

// Heap calls made by the calling thread between arm() and disarm(). The
// counters are process-wide; arming is per thread.
class AllocTrap {
public:
    static void arm();
    static void disarm();
    static void reset();
    // Trapped calls since the last reset().
    static std::size_t count();
    // One line per trapped call (the first few, with their call stacks),
    // for a failure message. Call it disarmed: it allocates.
    static std::string report();
    // Which mechanism this build uses: "interposition" or "sanitizer hooks".
    static const char* mechanism();
};

// Arms the trap for the life of the scope.
class ArmedScope {
public:
    ArmedScope() { AllocTrap::arm(); }
    ~ArmedScope() { AllocTrap::disarm(); }
    ArmedScope(const ArmedScope&) = delete;
    ArmedScope& operator=(const ArmedScope&) = delete;
};

// Gives stdout a fixed, fully buffered buffer, as a host does before its
// audio thread starts: glibc otherwise allocates the buffer on the first
// write, which would then fall inside a block.
void prepare_stdio();

}  // namespace pulsor::rt

#endif  // RT_ALLOC_TRAP_H
