// SPDX-License-Identifier: MIT
#include "adapter_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/host.h"
#include "plugins/Pulsor/Pulsor.h"
#include "support/signals.h"
#include "support/stdout_capture.h"

namespace pulsor::test {

// Drives the unit directly through the host layer and records pulses and decisions as expected
// values for the adapters. A bundle or instance failure is reported through ADD_FAILURE and gives
// back a run with empty lists.
ReferenceRun reference_run(const std::vector<float>& audio, double sample_rate_hz, int block_length,
                           const host::PulsorSettings& settings) {
    ReferenceRun run;
    host::Host host(host::WorldConfig{sample_rate_hz, block_length});
    std::string error;
    if (!host.load_bundle(PULSOR_BUILD_BUNDLE_PATH, error)) {
        ADD_FAILURE() << error;
        return run;
    }
    host::PulsorSettings with_curve = session::settings_at_rate(sample_rate_hz, settings);
    // One channel of 300 values, the same room as TrackerSession::kMaxResonators; the returned
    // number tells the unit where to publish its curve.
    with_curve.bufnum = static_cast<float>(host.add_sound_buffer(300, 1));
    std::unique_ptr<host::Instance> instance;
    {
        // The inner scope ends this capture before a failure is reported below and before the
        // second capture starts.
        StdoutCapture quiet;
        instance = host.create("Pulsor", with_curve.to_inputs(), error);
        quiet.text();
    }
    if (!instance) {
        ADD_FAILURE() << error;
        return run;
    }
    // A reference to the live record, so the reads after each block see what that block left
    // there.
    const Pulsor& unit = *static_cast<const Pulsor*>(instance->unit());
    run.num_resonators = unit.numReson;
    const int64_t frame = unit.BufSize;
    const int64_t hop = unit.x_hop;
    const int frame_rate = unit.frameRate;
    // Sample index on which the next frame completes. With frame 2048 and hop 128, frame 0 ends on
    // sample 2047 and frame 10 on 10 * 128 + 2047 = 3327.
    int64_t next_frame_end = frame - 1;
    int64_t frame_index = 0;

    StdoutCapture quiet;  // the unit's beat lines
    const auto blocks = static_cast<int64_t>(audio.size()) / block_length;
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t start = b * block_length;
        const float* out = instance->run_block(audio.data() + start);
        for (int i = 0; i < block_length; ++i) {
            if (out[i] > 0.5f) {
                run.pulses.push_back(start + i);
                // Read after the whole block has run, so a decision made in this block already
                // shows in the tempo stored with its pulse.
                run.pulse_bpm.push_back(unit.comb[0][unit.absTempoIndex].tempo);
            }
        }
        bool decided = false;
        // Steps through the frames that end inside this block. In blocks of 64, a frame ending on
        // 3327 belongs to block 51, which covers 3264 to 3327. A block gets a single entry even if
        // several of its frames decide.
        for (; next_frame_end < start + block_length; next_frame_end += hop, ++frame_index) {
            // Frame 0 must be excluded explicitly because 0 % frame_rate is 0; the test for a
            // positive frame_rate comes first to keep the remainder from dividing by zero.
            if (frame_rate > 0 && frame_index > 0 && frame_index % frame_rate == 0) decided = true;
        }
        if (decided) {
            run.decision_block_ends.push_back(start + block_length - 1);
            run.decision_bpm.push_back(unit.comb[0][unit.absTempoIndex].tempo);
        }
    }
    quiet.text();
    // Without a decision the final tempo and strength keep their 0.0 defaults, whatever the record
    // holds.
    if (!run.decision_block_ends.empty()) {
        run.final_bpm = unit.comb[0][unit.absTempoIndex].tempo;
        run.final_strength = unit.strength;
    }
    return run;
}

std::vector<float> as_vamp_host_feeds(const std::vector<float>& audio, unsigned step) {
    // Rounds up to whole steps: 1000 samples at step 512 give 2 blocks, so 1024 samples with 24
    // zeros at the end. Empty audio gives an empty result; step must not be 0.
    const std::size_t blocks = (audio.size() + step - 1) / step;
    std::vector<float> fed(blocks * step, 0.0f);
    std::copy(audio.begin(), audio.end(), fed.begin());
    return fed;
}

std::vector<int64_t> pulse_positions(const std::vector<float>& output) {
    std::vector<int64_t> positions;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] > 0.5f) positions.push_back(static_cast<int64_t>(i));
    }
    return positions;
}

void write_wav(const std::string& path, const std::vector<float>& audio, int sample_rate_hz) {
    SF_INFO info{};
    info.samplerate = sample_rate_hz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion leaves only this function, so a caller carries on without the file unless
    // it checks for the failure.
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(audio.size());
    EXPECT_EQ(sf_writef_float(file, audio.data(), frames), frames);
    sf_close(file);
}

// A file that cannot be opened fails the test and yields an empty vector. An unexpected channel
// count also fails it, but the first channel is still returned.
std::vector<float> read_wav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    EXPECT_EQ(info.channels, 1) << path;
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    if (info.channels > 1) {
        std::vector<float> first(static_cast<std::size_t>(info.frames));
        // Samples are interleaved by frame, so channel 0 of frame i sits at i * channels: in
        // stereo, frame 3 starts at index 6.
        for (std::size_t i = 0; i < first.size(); ++i) first[i] = samples[i * static_cast<std::size_t>(info.channels)];
        return first;
    }
    return samples;
}

std::string scratch_dir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(PULSOR_ADAPTER_TEST_TMP) / name;
    // Deletes whatever an earlier run left under this name, so two tests that share a name would
    // wipe each other's files.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

int run_command(const std::string& command, const std::string& log_path) {
    // Standard input comes from /dev/null, so a program that tries to read gets end of file
    // instead of waiting on the terminal.
    const std::string full = command + " >'" + log_path + "' 2>&1 </dev/null";
    const int status = std::system(full.c_str());
    if (status == -1) return -1;
    // Death by signal is folded into the exit status the way shells do it: signal 9 gives 137. The
    // -1 above is kept for a failure of std::system itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened reads as an empty string, with no test failure raised here.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<float> test_track(double sample_rate_hz, double bpm, double seconds) {
    return drum_track(sample_rate_hz, bpm, seconds, test_seed());
}

}  // namespace pulsor::test
