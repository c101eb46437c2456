// SPDX-License-Identifier: MIT
// The hand-over of a rebuilt engine to the process callback (a change of
// the sample rate), without JACK: a thread plays the callback's cycles
// while the main thread replaces the engine again and again. No cycle may
// run an engine after replace() has returned it, every engine is handed back
// exactly once, and all are freed once.
#include "live/engine_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace pulsor::live {
namespace {

std::atomic<int> destroyed{0};

struct FakeEngine {
    explicit FakeEngine(int id_) : id(id_) {}
    ~FakeEngine() { destroyed.fetch_add(1); }
    int id;
    std::atomic<bool> returned{false};  // set once replace() handed it back
    std::atomic<long> cycles{0};
};

struct SlotCase {
    const char* name;
    bool cycles_run;
    std::chrono::microseconds cycle_length;
    std::chrono::milliseconds wait_for_cycle;
};

class EngineSlotSwap : public ::testing::TestWithParam<SlotCase> {};

TEST_P(EngineSlotSwap, NoCycleRunsAReturnedEngineAndEachIsFreedOnce) {
    const SlotCase c = GetParam();
    constexpr int kReplacements = 12;
    destroyed.store(0);
    std::vector<std::unique_ptr<FakeEngine>> returned;
    {
        EngineSlot<FakeEngine> slot(std::make_unique<FakeEngine>(0));
        std::atomic<bool> stop{false};
        std::atomic<int> violations{0};
        std::thread audio;
        if (c.cycles_run) {
            audio = std::thread([&] {
                while (!stop.load()) {
                    FakeEngine* e = slot.begin_cycle();
                    if (e->returned.load()) violations.fetch_add(1);
                    e->cycles.fetch_add(1);
                    std::this_thread::sleep_for(c.cycle_length);
                    // Still running it: replace() must not have handed it back.
                    if (e->returned.load()) violations.fetch_add(1);
                    slot.end_cycle();
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
        }
        for (int id = 1; id <= kReplacements; ++id) {
            std::unique_ptr<FakeEngine> old =
                slot.replace(std::make_unique<FakeEngine>(id), c.wait_for_cycle);
            ASSERT_TRUE(old) << "replacement " << id;
            EXPECT_EQ(id - 1, old->id);
            EXPECT_EQ(id, slot.current().id);
            old->returned.store(true);
            returned.push_back(std::move(old));
            // Let a few cycles run the new engine before the next change.
            if (c.cycles_run)
                while (slot.current().cycles.load() < 2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop.store(true);
        if (audio.joinable()) audio.join();
        EXPECT_EQ(0, violations.load());
        EXPECT_EQ(0, destroyed.load()) << "an engine was freed by the slot while still in use";
    }
    EXPECT_EQ(1, destroyed.load()) << "the slot frees exactly its current engine";
    returned.clear();
    EXPECT_EQ(kReplacements + 1, destroyed.load());
}

using std::chrono::microseconds;
using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    Cycles, EngineSlotSwap,
    ::testing::Values(SlotCase{"GraphStopped", false, microseconds(0), milliseconds(5)},
                      SlotCase{"ShortCycles", true, microseconds(200), milliseconds(1000)},
                      SlotCase{"CyclesLongerThanTheWait", true, microseconds(20000),
                               milliseconds(1)}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace pulsor::live
