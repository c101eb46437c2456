// SPDX-License-Identifier: MIT
// Nothing on the audio path touches the heap: every heap call made while a
// block of the dlopen'ed bundle runs is a failure. Construction and teardown
// may allocate. The beat lines the unit prints from the audio thread are
// allowed, and are shown here not to allocate once stdout's buffer is set up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"
#include "rt/alloc_trap.h"
#include "rt/busy_audio.h"
#include "support/signals.h"

namespace pulsor::rt {
namespace {

// Points fd 1 at /dev/null for the life of the scope, so that thousands of
// beat lines do not flood the test log; stdout's FILE buffer is untouched.
class DiscardStdout {
public:
    DiscardStdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    ~DiscardStdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    DiscardStdout(const DiscardStdout&) = delete;
    DiscardStdout& operator=(const DiscardStdout&) = delete;

private:
    int saved_ = -1;
};

// Keeps the compiler from removing an allocation whose result goes unused.
void* volatile g_sink = nullptr;

// Each heap entry point, made while armed, is counted; the same call made
// disarmed is not. Without this the tests below could pass with a trap that
// sees nothing.
TEST(AllocTrap, CountsEveryHeapEntryPointOnlyWhileArmed)
{
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"malloc and free", [] { g_sink = std::malloc(24); std::free(g_sink); }},
        {"calloc and free", [] { g_sink = std::calloc(3, 8); std::free(g_sink); }},
        {"realloc", [] {
             g_sink = std::realloc(nullptr, 16);
             g_sink = std::realloc(g_sink, 4096);
             std::free(g_sink);
         }},
        {"posix_memalign", [] {
             void* block = nullptr;
             if (posix_memalign(&block, 64, 128) == 0) g_sink = block;
             std::free(block);
         }},
        {"aligned_alloc", [] { g_sink = aligned_alloc(64, 128); std::free(g_sink); }},
        {"new and delete", [] {
             auto* value = new double(1.0);
             g_sink = value;
             delete value;
         }},
        {"new[] and delete[]", [] {
             auto* values = new float[100];
             g_sink = values;
             delete[] values;
         }},
        {"a growing std::vector", [] {
             std::vector<int> values;
             for (int i = 0; i < 100; ++i) values.push_back(i);
             g_sink = values.data();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocTrap::reset();
        c.call();
        EXPECT_EQ(AllocTrap::count(), 0u) << "counted while disarmed";
        {
            ArmedScope armed;
            c.call();
        }
        EXPECT_GE(AllocTrap::count(), 2u)
            << "missed while armed (" << AllocTrap::mechanism() << ")";
    }
    AllocTrap::reset();
}

// The unit prints its two beat lines with printf from inside a block. With
// stdout's buffer in place, formatting them, extreme values included, and
// writing them out when the buffer fills, allocates nothing.
TEST(AllocTrap, BeatLinesPrintWithoutAllocatingOnPreparedStdout)
{
    prepare_stdio();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::array<double, 10> values = {0.0,      1.0,  -5e-12, 12.5,     nan,
                                           inf,      -inf, FLT_MAX, -DBL_MAX, 4.9e-324};
    const std::array<int, 4> ints = {0, 1, INT_MIN, INT_MAX};
    DiscardStdout discard;
    AllocTrap::reset();
    {
        ArmedScope armed;
        // Enough lines to fill and write out the 64 KiB buffer several times.
        for (int round = 0; round < 200; ++round) {
            for (double v : values) {
                for (int k : ints) {
                    std::printf("beat! %d %f %f\n", k, v, -v);
                    std::printf("absTempoIndex %d TempoInd1  %d TempoInd2 %d Tempo %f\n", k, k, k,
                                v);
                }
            }
        }
    }
    EXPECT_EQ(AllocTrap::count(), 0u) << AllocTrap::report();
}

struct RunCase {
    const char* name;
    double sample_rate_hz;
    int block_length;
    host::PulsorSettings settings;
    double seconds;
    bool vary_controls;  // move phase lock, tempo lock and tempo window every 3 s
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

host::PulsorSettings with(std::function<void(host::PulsorSettings&)> change)
{
    host::PulsorSettings s;
    s.threshold = 0.0f;  // a pulse, and so both beat lines, at every beat event
    change(s);
    return s;
}

class AudioPathHeap : public ::testing::TestWithParam<RunCase> {};

TEST_P(AudioPathHeap, NoHeapCallWhileBlocksRun)
{
    const RunCase& c = GetParam();
    prepare_stdio();
    host::Host host(host::WorldConfig{c.sample_rate_hz, c.block_length});
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) << error;
    host.add_sound_buffer(400);

    std::unique_ptr<host::Instance> instance;
    AllocTrap::reset();
    {
        DiscardStdout discard;
        // Construction may allocate; counting it proves the trap reaches the bundle.
        ArmedScope armed;
        instance = host.create("Pulsor", c.settings.to_inputs(), error);
    }
    ASSERT_TRUE(instance) << error;
    EXPECT_GT(AllocTrap::count(), 0u) << "the trap did not see the bundle's constructor allocate";

    const std::vector<float> audio = busy_audio(c.sample_rate_hz, c.seconds, test::test_seed());
    const std::size_t n = static_cast<std::size_t>(c.block_length);
    const std::size_t blocks = audio.size() / n;
    const std::size_t control_period = static_cast<std::size_t>(3.0 * c.sample_rate_hz) / n + 1;
    long pulses = 0;
    AllocTrap::reset();
    {
        DiscardStdout discard;
        for (std::size_t b = 0; b < blocks; ++b) {
            if (c.vary_controls && b % control_period == 0) {
                // The host writes control values between blocks, as it would.
                const float phase = static_cast<float>(b / control_period % 4);
                instance->set_input(2, 0.5f + 0.25f * phase);   // phase lock
                instance->set_input(3, phase < 2 ? 0.5f : 1.0f);  // tempo lock
                instance->set_input(4, 1.0f + 3.0f * phase);    // tempo window
            }
            const float* out;
            {
                ArmedScope armed;
                out = instance->run_block(audio.data() + b * n);
            }
            pulses += out[n - 1] == 1.0f;
        }
    }
    EXPECT_EQ(AllocTrap::count(), 0u) << AllocTrap::report();
    // The printing path ran: with threshold 0 every beat event requests a pulse.
    EXPECT_GT(pulses, 0);

    instance.reset();
    EXPECT_EQ(host.allocator().live_blocks(), 0u);
}

const RunCase kRunCases[] = {
    {"defaults", 44100.0, 64, with([](host::PulsorSettings&) {}), 60.0, true},
    {"largest_bank_and_frame", 48000.0, 256, with([](host::PulsorSettings& s) {
         s.min_bpm = 20.0f;
         s.max_bpm = 300.0f;
         s.resonators = 300.0f;
         s.bands = 25.0f;
         s.frame = 8192.0f;
         s.hop = 256.0f;
         s.window = 1.0f;
     }),
     12.0, true},
    {"one_sample_blocks", 22050.0, 1, with([](host::PulsorSettings& s) {
         s.frame = 256.0f;
         s.hop = 64.0f;
         s.window = 0.0f;
     }),
     20.0, true},
    {"long_blocks_whole_frame_hop", 96000.0, 1024, with([](host::PulsorSettings& s) {
         s.frame = 2048.0f;
         s.hop = 2048.0f;
         s.window = 6.0f;
     }),
     60.0, true},
    {"huge_phase_scan", 44100.0, 128, with([](host::PulsorSettings& s) {
         s.phase_lock = 1e9f;
         s.window = 2.0f;
     }),
     30.0, false},
};

INSTANTIATE_TEST_SUITE_P(Configurations, AudioPathHeap, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace pulsor::rt
