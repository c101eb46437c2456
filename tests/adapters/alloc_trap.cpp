// SPDX-License-Identifier: MIT
// The replacements call glibc's own allocator entry points (__libc_malloc
// and friends) and the next definition of each lock function, so behaviour
// is unchanged apart from counting.
#include "alloc_trap.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer brings its own malloc family, which the replacements below would displace, so
// they are left out of such builds.
#define PULSOR_ALLOC_TRAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The nested test is needed because a compiler without __has_feature could not parse it in the
// same condition as the defined() check.
#define PULSOR_ALLOC_TRAP 0
#endif
#endif
#ifndef PULSOR_ALLOC_TRAP
#define PULSOR_ALLOC_TRAP 1
#endif

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A plain aggregate with no constructor, so it needs no run-time initialisation before the first
// malloc of a thread.
struct Counters {
    bool armed;
    std::size_t allocations;
    std::size_t frees;
    std::size_t locks;
    std::size_t armed_calls;
};
// Zero-initialised thread-local storage of the executable: reachable from
// inside malloc without allocating.
thread_local Counters t_counters;

// Counts requests made by the armed thread, whether or not they succeed; other threads have their
// own counters.
inline void note_allocation() {
    if (t_counters.armed) ++t_counters.allocations;
}
// free(nullptr) does nothing, so it is not counted.
inline void note_free(const void* block) {
    if (t_counters.armed && block != nullptr) ++t_counters.frees;
}
inline void note_lock() {
    if (t_counters.armed) ++t_counters.locks;
}

}  // namespace

namespace pulsor::test {

// When this is false the replacements are not built and the counts stay 0 whatever the code under
// test does.
bool AllocTrap::available() { return PULSOR_ALLOC_TRAP != 0; }
// The state belongs to the thread, not to the object: constructing a second trap on the same
// thread disarms it and clears the first one's counts.
AllocTrap::AllocTrap() { t_counters = Counters{}; }
AllocTrap::~AllocTrap() { t_counters.armed = false; }
// Counts add up over successive arm and disarm pairs; only construction resets them.
void AllocTrap::arm() {
    ++t_counters.armed_calls;
    t_counters.armed = true;
}
void AllocTrap::disarm() { t_counters.armed = false; }
std::size_t AllocTrap::allocations() const { return t_counters.allocations; }
std::size_t AllocTrap::frees() const { return t_counters.frees; }
std::size_t AllocTrap::locks() const { return t_counters.locks; }
std::size_t AllocTrap::armed_calls() const { return t_counters.armed_calls; }

}  // namespace pulsor::test

#if PULSOR_ALLOC_TRAP

namespace {
// Each lock function forwards to the next definition, looked up on first
// use; dlsym takes only the dynamic loader's own lock, never these.
using MutexFn = int (*)(pthread_mutex_t*);
using RwlockFn = int (*)(pthread_rwlock_t*);
// Null before any code runs, so a lock taken during program start-up already finds a usable cache.
MutexFn g_mutex_lock;
MutexFn g_mutex_trylock;
RwlockFn g_rdlock;
RwlockFn g_wrlock;

template <class Fn>
Fn next_definition(Fn& cache, const char* name) {
    // RTLD_NEXT skips this object's own definition; calling the function by name would re-enter
    // the replacement without end.
    if (cache == nullptr) cache = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    return cache;
}

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* block, std::size_t bytes);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);

// The standard library's default operator new gets its memory from malloc, so new expressions are
// counted here too.
void* malloc(std::size_t bytes) {
    note_allocation();
    return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t bytes) {
    note_allocation();
    return __libc_calloc(count, bytes);
}
// Counts as one allocation even if the block grows in place, and never as a free, even if the old
// block is released.
void* realloc(void* block, std::size_t bytes) {
    note_allocation();
    return __libc_realloc(block, bytes);
}
void free(void* block) {
    note_free(block);
    __libc_free(block);
}
void* memalign(std::size_t alignment, std::size_t bytes) {
    note_allocation();
    return __libc_memalign(alignment, bytes);
}
// Goes straight to __libc_memalign rather than through memalign above, which would count the
// request twice.
void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
    note_allocation();
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
    note_allocation();
    void* block = __libc_memalign(alignment, bytes);
    // Failure is reported through the return value, and *out is left untouched.
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    note_lock();
    return next_definition(g_mutex_lock, "pthread_mutex_lock")(mutex);
}
// Counted on every attempt, including one that finds the mutex busy. Unlocks have no replacement,
// so a lock and unlock pair counts once.
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    note_lock();
    return next_definition(g_mutex_trylock, "pthread_mutex_trylock")(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    note_lock();
    return next_definition(g_rdlock, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    note_lock();
    return next_definition(g_wrlock, "pthread_rwlock_wrlock")(lock);
}
}  // extern "C"

#endif  // PULSOR_ALLOC_TRAP
