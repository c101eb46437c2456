// SPDX-License-Identifier: MIT
#include "unit_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/host.h"
#include "plugins/Pulsor/Pulsor.h"
#include "plugins/Pulsor/bark_bands.h"
#include "plugins/Pulsor/settings.h"

namespace pulsor::fuzz {
namespace {

// Turns raw fuzz bytes into one Pulsor run and aborts when a check on it fails. Parsing reads
// fixed-offset fields, then copies the audio tail; the result feeds both the bank estimate and the
// run. The run adds the sound buffers before it creates the instance, measures the bank actually
// built against the estimate, sizes the run from that bank, then plays blocks and tears down.
// Allocator checks come last, since they need the instance gone.
class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T read()
    {
        uint8_t bytes[sizeof(T)] = {};
        // The position advances even past the end, so a short input yields zero-padded fields,
        // such as a float with its missing upper bytes zero.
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

// Must equal the bytes parse_unit_input reads before the audio: 52 + 16 + 4 + 2 + 1 + 1 + 2 + 2.
constexpr std::size_t kHeaderBytes = 80;
constexpr double kTableRates_hz[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 384000};

// Aborting is what makes libFuzzer keep the input as a crash.
[[noreturn]] void fail(const char* what, long a, long b)
{
    std::fprintf(stderr, "pulsor fuzz: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void add_buffers(host::Host& host, const UnitInput& in)
{
    const int channels = (in.buffers & 4) != 0 ? 2 : 1;
    switch (in.buffers & 3) {
        case 1: host.add_sound_buffer(0); break;
        case 2: host.add_sound_buffer(in.sized_frames, channels); break;
        case 3:
            host.add_sound_buffer(0);
            host.add_sound_buffer(in.sized_frames, channels);
            break;
        default: break;
    }
}

// Blocks to run: the whole run, cut so that it takes about `step_budget`
// steps. A frame updates every resonator of every band, and a decision frame
// reads the whole bank twice; short hops at high rates make both huge.
long blocks_within(const Pulsor& record, double bank_doubles, const UnitInput& in, double step_budget)
{
    // Dividing by the frame rate spreads one double read of the bank over that many frames; the
    // floor of 1 avoids a zero divisor.
    const double steps_per_frame = static_cast<double>(record.numReson) * record.numBarkBands +
                                   2.0 * bank_doubles / std::max(record.frameRate, 1) +
                                   static_cast<double>(record.BufSize);
    // The first frame needs BufSize samples, each later one x_hop: 1024 + 512 * 100 affordable
    // frames gives 52224 samples.
    const double affordable_samples =
        record.BufSize + static_cast<double>(record.x_hop) * (step_budget / steps_per_frame);
    long blocks = in.run_samples / in.block_length;
    if (affordable_samples < static_cast<double>(in.run_samples)) {
        // At least one block runs, even when the budget covers less than that.
        blocks = std::max(1L, static_cast<long>(affordable_samples) / in.block_length);
    }
    return blocks;
}

}  // namespace

UnitInput parse_unit_input(const uint8_t* data, std::size_t size)
{
    Reader reader(data, size);
    UnitInput in;
    // The order of the reads is the input format; moving one shifts every field after it.
    for (int i = 1; i <= 13; ++i) in.inputs[static_cast<std::size_t>(i)] = reader.read<float>();
    for (float& value : in.later_controls) value = reader.read<float>();
    const uint32_t rate_code = reader.read<uint32_t>();
    // Code 17 leaves remainder 8, so the rate is 1000 + 17 / 9 = 1001 Hz.
    in.sample_rate_hz = rate_code % 9 < 8 ? kTableRates_hz[rate_code % 9] : 1000.0 + (rate_code / 9) % 767001;
    in.block_length = 1 + reader.read<uint16_t>() % 8192;
    in.buffers = reader.read<uint8_t>();
    in.hold = 1 + reader.read<uint8_t>();
    in.sized_frames = reader.read<uint16_t>();
    in.run_samples = 256L * (1 + reader.read<uint16_t>() % 256);
    if (in.run_samples < 2L * in.block_length) in.run_samples = 2L * in.block_length;
    // The size test keeps the unsigned subtraction from wrapping; one to three leftover bytes are
    // dropped.
    in.audio.resize((size > kHeaderBytes ? size - kHeaderBytes : 0) / sizeof(float));
    if (!in.audio.empty()) std::memcpy(in.audio.data(), data + kHeaderBytes, in.audio.size() * sizeof(float));
    return in;
}

double bank_bound(const UnitInput& in)
{
    int min_tempo = clampSetting(settingToInt(in.inputs[5]), 20, 300);
    const int max_tempo = clampSetting(settingToInt(in.inputs[6]), 20, 300);
    // A reversed range collapses to the maximum: 150 and 100 give 100, the slower tempo and so the
    // longer ring.
    min_tempo = std::min(min_tempo, max_tempo);
    const int resonators = clampSetting(settingToInt(in.inputs[7]), 3, 300);
    const int bands = barkBandCount(clampSetting(settingToInt(in.inputs[8]), 1, 25),
                                    static_cast<float>(in.sample_rate_hz));
    // The frame comes first because the hop is derived from it.
    const int frame = frameSizeForRequest(settingToInt(in.inputs[10]), in.block_length);
    const int hop = hopForRequest(settingToInt(in.inputs[11]), in.block_length, frame);
    // The longest ring is the slowest tempo's beat period in frames, rounded.
    const double frames_per_minute = static_cast<double>(static_cast<float>(in.sample_rate_hz)) / hop * 60.0;
    // At 48000 Hz and hop 480 there are 6000 frames a minute, so 20 BPM gives 300 + 1; the extra 1
    // covers rounding up.
    const double longest = frames_per_minute / min_tempo + 1.0;
    // Charges every resonator with the longest ring, which keeps this an upper bound.
    return static_cast<double>(std::max(bands, 1)) * resonators * longest;
}

void run_unit(const UnitInput& in, double step_budget)
{
    host::Host host(host::WorldConfig{in.sample_rate_hz, in.block_length});
    host.register_units(&load);
    add_buffers(host, in);

    std::string error;
    std::unique_ptr<host::Instance> instance = host.create("Pulsor", in.inputs, error);
    if (!instance) fail("construction failed", 0, 0);

    // The share of each target rests on the bound: a bank above it is a
    // fault of the bound, reported like any other.
    const Pulsor& record = *static_cast<const Pulsor*>(instance->unit());
    double bank_doubles = 0.0;
    // Band 0's delays count for all bands; a null comb leaves the sum at 0.
    for (int r = 0; r < record.numReson && record.comb != nullptr; ++r) {
        bank_doubles += static_cast<double>(record.comb[0][r].delay) * record.numBarkBands;
    }
    if (bank_doubles > bank_bound(in)) fail("bank above its bound", static_cast<long>(bank_doubles), 0);

    const long blocks = step_budget > 0.0 ? blocks_within(record, bank_doubles, in, step_budget) : 0;
    const std::size_t n = static_cast<std::size_t>(in.block_length);
    std::vector<float> block(n, 0.0f);
    std::size_t next_sample = 0;  // counts held samples
    for (long b = 0; b < blocks; ++b) {
        // With a single block this holds at b = 0, so the later controls apply from the start.
        if (b == blocks / 2) {
            for (int i = 0; i < 4; ++i) instance->set_input(i + 1, in.later_controls[static_cast<std::size_t>(i)]);
        }
        for (float& sample : block) {
            // The counter runs on across blocks. With hold 3 and two floats, samples 0-2 take the
            // first, 3-5 the second, and 6 the first again.
            sample = in.audio.empty() ? 0.0f : in.audio[next_sample++ / in.hold % in.audio.size()];
        }
        const float* out = instance->run_block(block.data());
        for (std::size_t i = 0; i + 1 < n; ++i) {
            // A NaN also fails here, as it compares unequal to 0.0.
            if (out[i] != 0.0f) fail("output not 0.0 before the last sample of a block", b, static_cast<long>(i));
        }
        if (out[n - 1] != 0.0f && out[n - 1] != 1.0f) fail("last output sample neither 0.0 nor 1.0", b, 0);
    }

    // Destroys the instance before the allocator is inspected; until then its blocks may rightly
    // be live.
    instance.reset();
    const host::RtAllocator& allocator = host.allocator();
    if (allocator.live_blocks() != 0)
        fail("real-time blocks left after teardown", static_cast<long>(allocator.live_blocks()), 0);
    if (!allocator.errors().empty()) fail("bad real-time frees", static_cast<long>(allocator.errors().size()), 0);
}

void silence_unit_output()
{
    if (std::getenv("PULSOR_FUZZ_STDOUT") != nullptr) return;
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        // Standard output keeps its own duplicate, so the extra descriptor can go.
        close(null_fd);
    }
}

}  // namespace pulsor::fuzz
