// SPDX-License-Identifier: MIT
// bench_unit_on_file BUNDLE FILE: the unit alone on a sound file's audio, at
// the pulsor command's defaults and block length, for the share of the
// command's time spent outside the unit. The file is read and mixed to mono
// first (as the command mixes it); only the blocks through the unit are
// timed, in process CPU time, printed on standard error as
// "unit_cpu_seconds=S" (standard output carries the unit's console lines).
#include <sndfile.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"

namespace {

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BUNDLE FILE\n", argv[0]);
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[2], SFM_READ, &info);
    if (file == nullptr || info.channels < 1) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    constexpr int kBlock = 64;
    std::vector<float> mono((static_cast<std::size_t>(got) + kBlock - 1) / kBlock * kBlock, 0.0f);
    for (sf_count_t f = 0; f < got; ++f) {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += frames[static_cast<std::size_t>(f * info.channels + c)];
        mono[static_cast<std::size_t>(f)] = static_cast<float>(sum / info.channels);
    }

    pulsor::host::Host host(pulsor::host::WorldConfig{static_cast<double>(info.samplerate), kBlock});
    std::string error;
    if (!host.load_bundle(argv[1], error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    host.add_sound_buffer(300);
    pulsor::host::PulsorSettings settings = pulsor::host::PulsorSettings::recommended();
    settings.bufnum = 0.0f;
    auto instance = host.create("Pulsor", settings.to_inputs(), error);
    if (!instance) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::size_t pulses = 0;
    const double start = cpu_now();
    for (std::size_t i = 0; i < mono.size(); i += kBlock) {
        pulses += instance->run_block(mono.data() + i)[kBlock - 1] == 1.0f;
    }
    const double spent = cpu_now() - start;
    std::fprintf(stderr, "pulses=%zu\nunit_cpu_seconds=%.6f\n", pulses, spent);
    return 0;
}
