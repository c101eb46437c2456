// SPDX-License-Identifier: MIT
#include "lock_trap.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace {

// Constant-initialised thread-locals of the executable live in its static
// TLS block: reading them from inside a lock function allocates nothing.
thread_local bool t_armed = false;
std::atomic<std::size_t> g_count{0};

inline void note_lock() {
    if (t_armed) g_count.fetch_add(1, std::memory_order_relaxed);
}

// Each replacement forwards to the next definition, looked up on first use;
// dlsym takes only the dynamic loader's own lock, never these.
using MutexFn = int (*)(pthread_mutex_t*);
using RwlockFn = int (*)(pthread_rwlock_t*);
MutexFn g_mutex_lock;
MutexFn g_mutex_trylock;
RwlockFn g_rdlock;
RwlockFn g_wrlock;

template <class Fn>
Fn next_definition(Fn& cache, const char* name) {
    if (cache == nullptr) cache = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    return cache;
}

}  // namespace

namespace pulsor::test {

void LockTrap::arm() { t_armed = true; }
void LockTrap::disarm() { t_armed = false; }
void LockTrap::reset() { g_count.store(0, std::memory_order_relaxed); }
std::size_t LockTrap::count() { return g_count.load(std::memory_order_relaxed); }

}  // namespace pulsor::test

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    note_lock();
    return next_definition(g_mutex_lock, "pthread_mutex_lock")(mutex);
}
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
