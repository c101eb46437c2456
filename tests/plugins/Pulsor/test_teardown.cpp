// SPDX-License-Identifier: MIT
// Teardown and failed construction: every real-time block goes back, none is
// freed twice or unknown, and an instance whose construction ran out of
// memory at any allocation stays silent and destroys cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "plugins/Pulsor/frames.h"
#include "support/unit_fixture.h"

namespace {

using pulsor::host::PulsorSettings;
using pulsor::test::record;
using pulsor::test::UnitHost;

// The text is matched byte for byte, final newline included, because the failure test compares it
// with the tail of the console as well as counting it.
const std::string kOutOfMemory = "Pulsor: out of memory at construction; this instance outputs silence.\n";

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

struct TeardownCase {
    const char* name;
    float resonators, bands;
    int vs;
};

class Teardown : public testing::TestWithParam<TeardownCase> {};

TEST_P(Teardown, ReturnsEveryRealTimeBlock)
{
    const TeardownCase& c = GetParam();
    UnitHost host(44100.0, c.vs);
    PulsorSettings settings;
    settings.resonators = c.resonators;
    settings.bands = c.bands;
    settings.threshold = 1e30f;
    std::string console;
    auto instance = host.create(settings, &console);
    ASSERT_TRUE(instance);
    // The expected count follows the bands the record holds: 3 bands give 7 + 3 = 10 live blocks.
    // `x` points into the instance, so it must not be read after the reset below.
    const Pulsor* x = record(*instance);
    // memFFT, Buf1, Buf2, BufFFT, WindFFT, BufSizeBark, comb and one array per band.
    EXPECT_EQ(host.allocator().live_blocks(), 7u + static_cast<unsigned>(x->numBarkBands));

    // A few frames exchange the frame buffers; teardown still frees each once.
    std::vector<float> silence(static_cast<size_t>(c.vs), 0.0f);
    pulsor::test::StdoutCapture beats;
    // The same silent block runs 50 times, which is 3200 samples at a block length of 64 and 25600
    // at 512.
    for (int b = 0; b < 50; b++) instance->run_block(silence.data());
    beats.text();
    // The instance goes while `host` is still alive, since the host owns the allocator whose
    // counters are read next. Zero blocks and bytes show that nothing leaked; the error list
    // covers frees that the counters alone could miss.
    instance.reset();
    EXPECT_EQ(host.allocator().live_blocks(), 0u);
    EXPECT_EQ(host.allocator().live_bytes(), 0u);
    EXPECT_TRUE(host.allocator().errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Banks, Teardown,
    testing::Values(TeardownCase{"three_bands_forty_resonators", 40, 3, 64},
                    TeardownCase{"grid_with_dropped_tempi", 300, 3, 64},
                    TeardownCase{"twenty_five_bands", 100, 25, 64},
                    TeardownCase{"one_band_long_blocks", 3, 1, 512}),
    pulsor::test::CaseName());

TEST(Teardown, IsSafeToRunTwice)
{
    UnitHost host;
    std::string console;
    auto instance = host.create(PulsorSettings{}, &console);
    ASSERT_TRUE(instance);
    // The direct call must already bring the block count to zero while the instance still exists,
    // so the later reset finds nothing left to free.
    Pulsor_Dtor(record(*instance));
    EXPECT_EQ(host.allocator().live_blocks(), 0u);
    instance.reset();
    EXPECT_TRUE(host.allocator().errors().empty());
}

// Every real-time allocation of a construction fails once, in turn (and,
// sticky, every one after it too).
TEST(FailedConstruction, AtEveryAllocationGivesEverythingBackAndStaysSilent)
{
    // A construction that succeeds supplies the loop bound, so `k` reaches each allocation exactly
    // once per sticky setting.
    size_t allocations = 0;
    {
        UnitHost host;
        std::string console;
        auto instance = host.create(PulsorSettings{}, &console);
        ASSERT_TRUE(instance);
        allocations = host.allocator().total_allocations();
    }
    // Without this floor, a count of zero would skip both loops and let the test pass without
    // trying any failure.
    ASSERT_GE(allocations, 10u);
    // When not sticky, allocations after the failed one can succeed again, so blocks obtained
    // after the failure must be returned too.
    for (bool sticky : {false, true}) {
        for (size_t k = 0; k < allocations; k++) {
            SCOPED_TRACE("allocation " + std::to_string(k) + (sticky ? " and after" : ""));
            UnitHost host;
            // The failure has to be armed before `create`, and `k` counts from zero: 0 makes the
            // very first allocation fail.
            host.allocator().fail_after(static_cast<long>(k), sticky);
            std::string console;
            auto instance = host.create(PulsorSettings{}, &console);
            ASSERT_TRUE(instance);
            EXPECT_EQ(count(console, kOutOfMemory), 1u) << console;
            EXPECT_EQ(console.substr(console.size() - kOutOfMemory.size()), kOutOfMemory);
            // Checked before the instance is destroyed, so the failed constructor itself must have
            // returned its blocks. The same check after the reset covers the destructor.
            EXPECT_EQ(host.allocator().live_blocks(), 0u);
            EXPECT_EQ(instance->unit()->mCalcFunc, reinterpret_cast<UnitCalcFunc>(&pulsor_silence));

            // A constant non-zero input makes any sample passed through to the output visible.
            std::vector<float> loud(64, 0.9f);
            for (int b = 0; b < 40; b++) {
                const float* out = instance->run_block(loud.data());
                for (int i = 0; i < 64; i++) ASSERT_EQ(out[i], 0.0f);
            }
            instance.reset();
            EXPECT_EQ(host.allocator().live_blocks(), 0u);
            EXPECT_TRUE(host.allocator().errors().empty());
        }
    }
}

}  // namespace
