// SPDX-License-Identifier: MIT
// The bundle as the build leaves it, opened the way a host opens it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pulsor_settings.h"

namespace pulsor::host {
namespace {

TEST(Bundle, RegistersPulsorThroughLoad) {
    Host host(WorldConfig{});
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) << error;
    ASSERT_EQ(host.unit_types().size(), 1u);
    const UnitType& type = host.unit_types()[0];
    EXPECT_EQ(type.name, "Pulsor");
    EXPECT_GT(type.record_size, sizeof(Unit));
    EXPECT_NE(type.ctor, nullptr);
    EXPECT_NE(type.dtor, nullptr);
    EXPECT_EQ(type.flags, 0u);
}

// Everything but the entry point and the three unit functions stays inside
// the bundle, so its symbols cannot collide with the host's or another
// bundle's.
TEST(Bundle, ExportsExactlyTheFourFunctionsTheHostLooksUp) {
    const std::string command = std::string("nm -D --defined-only '") + PULSOR_BUILD_BUNDLE_PATH + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    std::string listing;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) listing += chunk;
    ASSERT_EQ(pclose(pipe), 0) << command << "\n" << listing;

    // Lines read "address type name".
    std::set<std::string> exported;
    std::istringstream lines(listing);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) {
        EXPECT_EQ(kind, "T") << name << " is exported but is not a function";
        exported.insert(name);
    }
    const std::set<std::string> expected = {"Pulsor_Ctor", "Pulsor_Dtor", "Pulsor_next", "load"};
    EXPECT_EQ(exported, expected) << listing;
}

TEST(Bundle, InstanceRunsAndHandsBackEveryBlock) {
    Host host(WorldConfig{44100.0, 64});
    std::string error;
    ASSERT_TRUE(host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) << error;
    host.add_sound_buffer(300);

    PulsorSettings settings;
    auto instance = host.create("Pulsor", settings.to_inputs(), error);
    ASSERT_NE(instance, nullptr) << error;
    EXPECT_GT(host.allocator().live_blocks(), 0u);

    // Four seconds of clicks at 120 BPM: the unit must complete frames and
    // reach tempo decisions, not just construct.
    std::vector<float> audio(64);
    const int samples_per_beat = 22050;
    bool outputs_are_pulses = true;
    for (int block = 0; block < 4 * 44100 / 64; ++block) {
        for (int i = 0; i < 64; ++i) audio[i] = (block * 64 + i) % samples_per_beat < 32 ? 0.9f : 0.0f;
        const float* out = instance->run_block(audio.data());
        for (int i = 0; i < 64; ++i) {
            if (out[i] != 0.0f && out[i] != 1.0f) outputs_are_pulses = false;
        }
    }
    EXPECT_TRUE(outputs_are_pulses) << "output samples are 0 or 1";
    // The tempo curve reached the sound buffer the world published.
    const SndBuf& curve = host.sound_buffer(0);
    bool curve_written = false;
    for (int i = 0; i < curve.samples; ++i) curve_written = curve_written || curve.data[i] != 0.0f;
    EXPECT_TRUE(curve_written);

    instance.reset();
    EXPECT_EQ(host.allocator().live_blocks(), 0u);
    EXPECT_EQ(host.allocator().live_bytes(), 0u);
    EXPECT_TRUE(host.allocator().errors().empty());
}

}  // namespace
}  // namespace pulsor::host
