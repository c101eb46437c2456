// SPDX-License-Identifier: MIT
#include "rt/alloc_trap.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer brings its own malloc, so such a build listens through the runtime's hooks, and
// the definitions of malloc, free and operator new further down are left out.
#define PULSOR_TRAP_USES_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PULSOR_TRAP_USES_HOOKS 1
#endif
#endif

#ifdef PULSOR_TRAP_USES_HOOKS
// The sanitizer runtime's hook installer (GCC ships no header declaring it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*on_allocate)(const volatile void* block, std::size_t bytes),
    void (*on_release)(const volatile void* block));
#endif

namespace pulsor::rt {
namespace {

// The first calls trapped since the last reset keep their call stacks.
constexpr std::size_t kKeptCalls = 8;
constexpr int kStackDepth = 24;

// Fixed in size, so that recording from inside malloc needs no memory. Only raw return addresses
// are stored, and report() turns them into text later. depth says how many of the frames are
// valid.
struct TrappedCall {
    HeapCall call;
    std::size_t bytes;
    int depth;
    void* frames[kStackDepth];
};

// Constant-initialised thread-locals of the executable live in its static
// TLS block, so reading them from inside malloc allocates nothing.
thread_local bool t_armed = false;
thread_local bool t_recording = false;  // backtrace() may itself allocate

// Counts the calls of all armed threads together. fetch_add gives concurrent calls different
// indices, so they do not share a slot in g_kept. The relaxed order covers the number alone, so
// read the report after the armed threads have finished.
std::atomic<std::size_t> g_count{0};
TrappedCall g_kept[kKeptCalls];

void note(HeapCall call, std::size_t bytes)
{
    // Arming is per thread, so calls from unarmed threads pass unrecorded. The second flag stops
    // recursion: an allocation made by backtrace() enters note() again and returns here uncounted.
    if (!t_armed || t_recording) {
        return;
    }
    t_recording = true;
    const std::size_t index = g_count.fetch_add(1, std::memory_order_relaxed);
    // The ninth call gets index 8: it is counted, but its stack is not kept.
    if (index < kKeptCalls) {
        TrappedCall& kept = g_kept[index];
        kept.call = call;
        kept.bytes = bytes;
        kept.depth = backtrace(kept.frames, kStackDepth);
    }
    t_recording = false;
}

const char* call_name(HeapCall call)
{
    switch (call) {
        case HeapCall::kMalloc: return "malloc";
        case HeapCall::kCalloc: return "calloc";
        case HeapCall::kRealloc: return "realloc";
        case HeapCall::kAligned: return "aligned allocation";
        case HeapCall::kFree: return "free";
        case HeapCall::kNew: return "operator new";
        case HeapCall::kDelete: return "operator delete";
    }
    return "heap call";
}

#ifdef PULSOR_TRAP_USES_HOOKS
// The sanitizer's allocator serves every entry point (malloc, new, ...) and
// reports them all through one hook, so they are told apart only as
// allocation or release.
void on_allocate(const volatile void*, std::size_t bytes) { note(HeapCall::kMalloc, bytes); }
void on_release(const volatile void*) { note(HeapCall::kFree, 0); }
#endif

// glibc's backtrace() loads its unwinder (and allocates) on first use; do
// that once before main so that no trapped call pays for it.
[[maybe_unused]] const bool g_ready = [] {
    void* frames[2];
    backtrace(frames, 2);
#ifdef PULSOR_TRAP_USES_HOOKS
    __sanitizer_install_malloc_and_free_hooks(on_allocate, on_release);
#endif
    return true;
}();

}  // namespace

// Affects the calling thread only; a worker thread has to arm itself.
void AllocTrap::arm() { t_armed = true; }
void AllocTrap::disarm() { t_armed = false; }
// g_kept is left as it is: report() reads only entries below the count, and new calls overwrite
// the old ones from index 0.
void AllocTrap::reset() { g_count.store(0, std::memory_order_relaxed); }
std::size_t AllocTrap::count() { return g_count.load(std::memory_order_relaxed); }

const char* AllocTrap::mechanism()
{
#ifdef PULSOR_TRAP_USES_HOOKS
    return "sanitizer hooks";
#else
    return "interposition";
#endif
}

// Building the text allocates, so call this disarmed. On an armed thread its own heap calls would
// be counted and could land in the table being read.
std::string AllocTrap::report()
{
    std::string text;
    const std::size_t total = count();
    const std::size_t kept = total < kKeptCalls ? total : kKeptCalls;
    for (std::size_t i = 0; i < kept; ++i) {
        const TrappedCall& call = g_kept[i];
        text += call_name(call.call);
        if (call.call != HeapCall::kFree && call.call != HeapCall::kDelete) {
            text += " of " + std::to_string(call.bytes) + " bytes";
        }
        text += "\n";
        // One malloc'ed block holds both the pointer array and the strings, so a single free
        // releases it. On failure the result is null: the loop is skipped and free does nothing.
        char** symbols = backtrace_symbols(call.frames, call.depth);
        for (int f = 0; symbols != nullptr && f < call.depth; ++f) {
            text += "    ";
            text += symbols[f];
            text += "\n";
        }
        std::free(symbols);
    }
    if (total > kept) {
        text += "... and " + std::to_string(total - kept) + " more\n";
    }
    return text;
}

void prepare_stdio()
{
    // Without it, stdio would allocate a buffer on first output, which an armed thread would
    // record. It is static because the stream goes on using it after the return. Output then
    // appears only at a flush, when the 64 KiB are full, or at normal exit.
    static char buffer[1 << 16];
    std::fflush(stdout);
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace pulsor::rt

#ifndef PULSOR_TRAP_USES_HOOKS

using pulsor::rt::HeapCall;
using pulsor::rt::note;

// glibc's own entry points, which the definitions below forward to. Every
// library in the process, a dlopen'ed bundle included, binds malloc & co. to
// the executable's definitions first.
extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* block, std::size_t bytes);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);
void __libc_free(void* block);

void* malloc(std::size_t bytes)
{
    // Recorded before forwarding, so a failing call counts too. Forwarding to malloc itself would
    // recurse into this function.
    note(HeapCall::kMalloc, bytes);
    return __libc_malloc(bytes);
}

void* calloc(std::size_t count, std::size_t bytes)
{
    // The product only feeds the report; __libc_calloc gets both factors and does its own overflow
    // check.
    note(HeapCall::kCalloc, count * bytes);
    return __libc_calloc(count, bytes);
}

void* realloc(void* block, std::size_t bytes)
{
    note(HeapCall::kRealloc, bytes);
    return __libc_realloc(block, bytes);
}

void* reallocarray(void* block, std::size_t count, std::size_t bytes)
{
    note(HeapCall::kRealloc, count * bytes);
    // Overflow is tested by division, since the product would already have wrapped, and bytes != 0
    // protects that division. With 64-bit sizes, 8-byte elements are refused from a count of 2^61
    // on, and the old block stays valid.
    if (bytes != 0 && count > static_cast<std::size_t>(-1) / bytes) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, count * bytes);
}

void free(void* block)
{
    note(HeapCall::kFree, 0);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t bytes)
{
    note(HeapCall::kAligned, bytes);
    return __libc_memalign(alignment, bytes);
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes)
{
    note(HeapCall::kAligned, bytes);
    return __libc_memalign(alignment, bytes);
}

void* valloc(std::size_t bytes)
{
    note(HeapCall::kAligned, bytes);
    return __libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), bytes);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t bytes)
{
    note(HeapCall::kAligned, bytes);
    // On a 64-bit system the first test refuses an alignment of 4, and the second refuses 24, as
    // 24 & 23 = 16.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* got = __libc_memalign(alignment, bytes);
    if (got == nullptr) {
        return ENOMEM;
    }
    *block = got;
    return 0;
}
}  // extern "C"

namespace {

void* new_block(std::size_t bytes, std::size_t alignment)
{
    // The block comes straight from glibc, so one new is counted once and not again as malloc.
    // Noting before the size is adjusted makes the report show a zero-byte request as 0.
    note(HeapCall::kNew, bytes);
    // operator new has to return a non-null pointer even for zero bytes, so one byte is requested.
    if (bytes == 0) {
        bytes = 1;
    }
    return alignment <= alignof(std::max_align_t) ? __libc_malloc(bytes)
                                                  : __libc_memalign(alignment, bytes);
}

void* new_or_throw(std::size_t bytes, std::size_t alignment)
{
    void* block = new_block(bytes, alignment);
    // The throwing forms turn null into std::bad_alloc; the nothrow forms call new_block()
    // themselves and hand the null on.
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// __libc_free takes blocks from both __libc_malloc and __libc_memalign, so the forms of delete
// below can all end here and ignore size and alignment.
void delete_block(void* block)
{
    note(HeapCall::kDelete, 0);
    __libc_free(block);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t bytes) { return new_or_throw(bytes, kPlain); }
void* operator new[](std::size_t bytes) { return new_or_throw(bytes, kPlain); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return new_block(bytes, kPlain);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return new_block(bytes, kPlain);
}
void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    return new_or_throw(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment)
{
    return new_or_throw(bytes, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return new_block(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return new_block(bytes, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept { delete_block(block); }
void operator delete[](void* block) noexcept { delete_block(block); }
void operator delete(void* block, std::size_t) noexcept { delete_block(block); }
void operator delete[](void* block, std::size_t) noexcept { delete_block(block); }
// The language calls the nothrow forms of delete when a constructor throws inside a nothrow new
// expression.
void operator delete(void* block, const std::nothrow_t&) noexcept { delete_block(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { delete_block(block); }
void operator delete(void* block, std::align_val_t) noexcept { delete_block(block); }
void operator delete[](void* block, std::align_val_t) noexcept { delete_block(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { delete_block(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { delete_block(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    delete_block(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    delete_block(block);
}

#endif  // !PULSOR_TRAP_USES_HOOKS
