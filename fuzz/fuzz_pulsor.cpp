// SPDX-License-Identifier: MIT
// libFuzzer target: one Pulsor instance, statically linked and driven through
// the host layer, with every setting, the world and the audio taken from the
// fuzz input. A run fails on any sanitizer report, on an output sample that
// is neither 0.0 nor a single 1.0 at the end of its block, and on real-time
// blocks or bad frees left after teardown.
//
// Input layout (little-endian; bytes past the end of the input read as 0):
//   offset  size  field
//        0    52  inputs 1..13 as raw 32-bit floats (NaN, infinities, huge values all allowed)
//       52    16  inputs 1..4 again: the controls from the middle of the run on
//       68     4  sample rate: code % 9 < 8 picks 8000, 11025, 22050, 44100, 48000,
//                 96000, 192000, 384000 Hz; otherwise 1000 + (code / 9) % 767001 Hz
//       72     2  block length: 1 + code % 8192 samples
//       74     1  sound buffers: bits 0-1: 0 none, 1 one without storage, 2 one sized,
//                 3 one without storage then one sized; bit 2: the sized one has 2 channels
//       75     1  hold: every audio value lasts 1 + hold samples
//       76     2  frames of the sized sound buffer (0: no storage)
//       78     2  run length: 256 * (1 + code % 256) samples, at least two blocks
//       80     -  audio: raw 32-bit floats, each held as above and the whole repeated
//                 to the run length (none: silence)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "plugins/Pulsor/Pulsor.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T read()
    {
        uint8_t bytes[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T); ++i, ++at_) {
            if (at_ < size_) bytes[i] = data_[at_];
        }
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr std::size_t kHeaderBytes = 80;
constexpr double kTableRates_hz[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 384000};

[[noreturn]] void fail(const char* what, long a, long b)
{
    std::fprintf(stderr, "fuzz_pulsor: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The unit's report and beat lines would drown libFuzzer's progress
    // lines (which go to stderr). PULSOR_FUZZ_STDOUT=1 keeps them.
    if (std::getenv("PULSOR_FUZZ_STDOUT") == nullptr) {
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    std::array<float, pulsor::host::Instance::kNumInputs> inputs{};
    for (int i = 1; i <= 13; ++i) inputs[static_cast<std::size_t>(i)] = in.read<float>();
    std::array<float, 4> later_controls{};
    for (float& value : later_controls) value = in.read<float>();

    const uint32_t rate_code = in.read<uint32_t>();
    const double sample_rate_hz =
        rate_code % 9 < 8 ? kTableRates_hz[rate_code % 9] : 1000.0 + (rate_code / 9) % 767001;
    const int block_length = 1 + in.read<uint16_t>() % 8192;
    const uint8_t buffers = in.read<uint8_t>();
    const std::size_t hold = 1 + in.read<uint8_t>();
    const int sized_frames = in.read<uint16_t>();
    long run_samples = 256L * (1 + in.read<uint16_t>() % 256);
    if (run_samples < 2L * block_length) run_samples = 2L * block_length;

    std::vector<float> audio((size > kHeaderBytes ? size - kHeaderBytes : 0) / sizeof(float));
    if (!audio.empty())
        std::memcpy(audio.data(), data + kHeaderBytes, audio.size() * sizeof(float));

    pulsor::host::Host host(pulsor::host::WorldConfig{sample_rate_hz, block_length});
    host.register_units(&load);
    const int channels = (buffers & 4) != 0 ? 2 : 1;
    switch (buffers & 3) {
        case 1: host.add_sound_buffer(0); break;
        case 2: host.add_sound_buffer(sized_frames, channels); break;
        case 3:
            host.add_sound_buffer(0);
            host.add_sound_buffer(sized_frames, channels);
            break;
        default: break;
    }

    std::string error;
    std::unique_ptr<pulsor::host::Instance> instance = host.create("Pulsor", inputs, error);
    if (!instance) fail("construction failed", 0, 0);

    // A frame updates every resonator of every band, and a decision frame
    // reads the whole bank (bands x the sum of the delays, in doubles) twice.
    // Short hops at high rates make both huge: 25 bands and 300 resonators
    // down to 20 BPM with a hop of one sample at 96 kHz hold 750 million
    // doubles. The run is cut to about 3e7 such steps (a second or two here),
    // so that one input cannot take minutes; construction and teardown run
    // in full whatever the size.
    const Pulsor& record = *static_cast<const Pulsor*>(instance->unit());
    double bank_doubles = 0.0;
    for (int r = 0; r < record.numReson && record.comb != nullptr; ++r) {
        bank_doubles += static_cast<double>(record.comb[0][r].delay) * record.numBarkBands;
    }
    const double steps_per_frame = static_cast<double>(record.numReson) * record.numBarkBands +
                                   2.0 * bank_doubles / std::max(record.frameRate, 1) +
                                   static_cast<double>(record.BufSize);
    constexpr double kStepBudget = 3e7;
    const double affordable_samples =
        record.BufSize + static_cast<double>(record.x_hop) * (kStepBudget / steps_per_frame);
    long blocks = run_samples / block_length;
    if (affordable_samples < static_cast<double>(run_samples)) {
        blocks = std::max(1L, static_cast<long>(affordable_samples) / block_length);
    }
    const std::size_t n = static_cast<std::size_t>(block_length);
    std::vector<float> block(n, 0.0f);
    std::size_t next_sample = 0;  // counts held samples
    for (long b = 0; b < blocks; ++b) {
        if (b == blocks / 2) {
            for (int i = 0; i < 4; ++i)
                instance->set_input(i + 1, later_controls[static_cast<std::size_t>(i)]);
        }
        for (float& sample : block) {
            sample = audio.empty() ? 0.0f : audio[next_sample++ / hold % audio.size()];
        }
        const float* out = instance->run_block(block.data());
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (out[i] != 0.0f)
                fail("output not 0.0 before the last sample of a block", b, static_cast<long>(i));
        }
        if (out[n - 1] != 0.0f && out[n - 1] != 1.0f)
            fail("last output sample neither 0.0 nor 1.0", b, 0);
    }

    instance.reset();
    const pulsor::host::RtAllocator& allocator = host.allocator();
    if (allocator.live_blocks() != 0)
        fail("real-time blocks left after teardown", static_cast<long>(allocator.live_blocks()), 0);
    if (!allocator.errors().empty())
        fail("bad real-time frees", static_cast<long>(allocator.errors().size()), 0);
    return 0;
}
