// SPDX-License-Identifier: MIT
// The samples the tool reads from a sound file: libsndfile's float samples,
// mixed to their mean in double (or one channel taken), bit for bit, in
// whatever way the file is read (16-bit PCM is read as integers), in pieces
// of any length.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/audio_in.h"
#include "cli_harness.h"
#include "support/signals.h"

namespace pulsor::test {
namespace {

struct ReadCase {
    const char* name;
    int format;
    int channels;
    int channel;  // 0: the mix
};

const ReadCase kReads[] = {
    {"wav16_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 0},
    {"wav16_stereo_mix", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0},
    {"wav16_stereo_right", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 2},
    {"wav16_three_mix", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 0},
    {"wav16_three_first", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 1},
    {"aiff16_stereo_mix", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 0},
    {"w64_16_five_mix", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 5, 0},
    {"wav24_stereo_mix", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 0},
    {"flac16_stereo_mix", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 0},
    {"wavfloat_three_mix", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 3, 0},
};

// Interleaved 16-bit values, the extremes among them.
std::vector<short> random_frames(int channels, std::size_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<short> v(frames * static_cast<std::size_t>(channels));
    for (short& s : v) s = static_cast<short>(value(rng));
    const short extremes[] = {-32768, 32767, -1, 1, 0};
    for (std::size_t i = 0; i < 5 * static_cast<std::size_t>(channels) && i < v.size(); ++i)
        v[i] = extremes[(i / static_cast<std::size_t>(channels)) % 5];
    return v;
}

// The reference: libsndfile's floats, the mean of the channels in double.
std::vector<float> expected_samples(const std::string& path, int channel) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    std::vector<float> out(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float* frame = all.data() + i * static_cast<std::size_t>(info.channels);
        double sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += frame[c];
        out[i] = channel > 0 ? frame[channel - 1] : static_cast<float>(sum / info.channels);
    }
    return out;
}

class SoundFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SoundFileRead, GivesLibsndfilesFloatsMixedInDouble) {
    const ReadCase& c = GetParam();
    const std::string path = fresh_dir("sound_file_read") + "/" + c.name + ".snd";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = c.channels;
    info.format = c.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Several of the reader's chunks long, the largest (16-bit PCM's) too.
    constexpr std::size_t kFrames = 200003;
    const std::vector<short> frames = random_frames(c.channels, kFrames, test_seed());
    ASSERT_EQ(sf_writef_short(f, frames.data(), kFrames), static_cast<sf_count_t>(kFrames));
    sf_close(f);

    const std::vector<float> expected = expected_samples(path, c.channel);
    std::string error;
    std::unique_ptr<cli::SampleSource> source = cli::open_sound_file(path, c.channel, error);
    ASSERT_TRUE(source) << error;
    std::vector<float> got;
    // Pieces shorter than the reader's chunks, and longer, some of them
    // across the end of one.
    for (const int64_t piece : {int64_t{1}, int64_t{999}, int64_t{10000}, int64_t{40000}}) {
        std::vector<float> buffer(static_cast<std::size_t>(piece));
        for (int k = 0; k < 3 && got.size() < kFrames; ++k) {
            const int64_t n = source->read(buffer.data(), piece, error);
            ASSERT_GE(n, 0) << error;
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    for (std::vector<float> buffer(4096);;) {
        const int64_t n = source->read(buffer.data(), 4096, error);
        ASSERT_GE(n, 0) << error;
        if (n == 0) break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(float)), 0)
            << "frame " << i << ": " << got[i] << " against " << expected[i];
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundFileRead, ::testing::ValuesIn(kReads),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pulsor::test
