// SPDX-License-Identifier: MIT
// The zero-filled heap blocks (band state, tempo curve, delay lines) failing
// at construction: this test executable puts its own calloc and free in
// front of the C library's, so that one chosen calloc returns null and every
// block handed out while watching is seen to come back. Sanitizer builds
// bring their own allocator, so there the test is skipped; the real-time
// allocation failures are covered in every build by the teardown tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "plugins/Pulsor/frames.h"
#include "support/unit_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define PULSOR_HEAP_WATCH 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PULSOR_HEAP_WATCH 0
#endif
#endif
#ifndef PULSOR_HEAP_WATCH
#define PULSOR_HEAP_WATCH 1
#endif

#if PULSOR_HEAP_WATCH
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void* block);

namespace {
// While armed: calloc call number fail_at returns null, and every block
// handed out stays listed until it is freed.
struct HeapWatch {
    bool armed = false;
    long fail_at = -1;
    long calls = 0;
    int live = 0;
    bool overflow = false;
    void* blocks[4096];
};
HeapWatch g_watch;
}  // namespace

extern "C" void* calloc(size_t count, size_t size)
{
    if (!g_watch.armed) return __libc_calloc(count, size);
    const long call = g_watch.calls++;
    if (call == g_watch.fail_at) return nullptr;
    void* block = __libc_calloc(count, size);
    if (block != nullptr) {
        if (g_watch.live < 4096) g_watch.blocks[g_watch.live++] = block;
        else g_watch.overflow = true;
    }
    return block;
}

extern "C" void free(void* block)
{
    if (block != nullptr) {
        for (int i = 0; i < g_watch.live; i++) {
            if (g_watch.blocks[i] == block) {
                g_watch.blocks[i] = g_watch.blocks[--g_watch.live];
                break;
            }
        }
    }
    __libc_free(block);
}
#endif

namespace {

using pulsor::host::PulsorSettings;
using pulsor::test::record;

TEST(FailedConstruction, AtEveryHeapAllocationGivesEverythingBackAndStaysSilent)
{
#if !PULSOR_HEAP_WATCH
    GTEST_SKIP() << "the sanitizer's allocator cannot be put behind a failing calloc";
#else
    const std::string message = "Pulsor: out of memory at construction; this instance outputs silence.\n";
    PulsorSettings settings;
    settings.resonators = 20;
    // Count the callocs of one whole construction, the host's record included.
    long calls = 0;
    {
        pulsor::test::UnitHost host;
        std::string error;
        pulsor::test::StdoutCapture capture;
        g_watch = HeapWatch{};
        g_watch.armed = true;
        auto instance = host.host().create("Pulsor", settings.to_inputs(), error);
        instance.reset();
        g_watch.armed = false;
        calls = g_watch.calls;
        ASSERT_EQ(g_watch.live, 0);
    }
    ASSERT_GE(calls, 1 + 4 + 3 * 20);  // record, band state and tempo curve, rings

    // Call 0 is the host's record; from 1 on they are the unit's.
    for (long k = 1; k < calls; k++) {
        SCOPED_TRACE("calloc " + std::to_string(k));
        pulsor::test::UnitHost host;
        std::string error;
        std::string console;
        std::unique_ptr<pulsor::host::Instance> instance;
        {
            pulsor::test::StdoutCapture capture;
            g_watch = HeapWatch{};
            g_watch.fail_at = k;
            g_watch.armed = true;
            instance = host.host().create("Pulsor", settings.to_inputs(), error);
            g_watch.armed = false;
            console = capture.text();
        }
        ASSERT_TRUE(instance) << error;
        EXPECT_EQ(console.size() >= message.size() &&
                      console.compare(console.size() - message.size(), message.size(), message) == 0,
                  true)
            << console;
        EXPECT_EQ(g_watch.live, 1) << "only the host's record may remain";
        EXPECT_EQ(host.allocator().live_blocks(), 0u);
        EXPECT_EQ(instance->unit()->mCalcFunc, reinterpret_cast<UnitCalcFunc>(&pulsor_silence));
        std::vector<float> loud(64, 0.9f);
        const float* out = instance->run_block(loud.data());
        for (int i = 0; i < 64; i++) ASSERT_EQ(out[i], 0.0f);
        instance.reset();
        EXPECT_EQ(g_watch.live, 0);
        EXPECT_FALSE(g_watch.overflow);
        EXPECT_TRUE(host.allocator().errors().empty());
    }
#endif
}

}  // namespace
