// SPDX-License-Identifier: MIT
// The smallest program that hosts the bundle: load it, create one Pulsor
// instance with the default settings, run one block of silence, tear down.
//
//   embed_host [path/to/Pulsor.so]
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"

int main(int argc, char** argv) {
    const std::string bundle = argc > 1 ? argv[1] : PULSOR_BUILD_BUNDLE_PATH;

    pulsor::host::Host host(pulsor::host::WorldConfig{44100.0, 64});
    std::string error;
    if (!host.load_bundle(bundle, error)) {
        std::fprintf(stderr, "embed_host: %s\n", error.c_str());
        return 1;
    }
    host.add_sound_buffer(300);  // sound buffer 0 receives the tempo curve

    const pulsor::host::PulsorSettings settings;
    auto instance = host.create("Pulsor", settings.to_inputs(), error);
    if (!instance) {
        std::fprintf(stderr, "embed_host: %s\n", error.c_str());
        return 1;
    }
    const std::vector<float> silence(static_cast<std::size_t>(instance->block_length()), 0.0f);
    const float* pulse = instance->run_block(silence.data());
    std::printf("first output sample: %g\n", static_cast<double>(pulse[0]));

    instance.reset();  // every instance goes before its Host
    if (host.allocator().live_blocks() != 0 || !host.allocator().errors().empty()) {
        std::fprintf(stderr, "embed_host: %zu real-time blocks not returned\n", host.allocator().live_blocks());
        return 1;
    }
    return 0;
}
