// SPDX-License-Identifier: MIT
// Audio in: a mono sample stream read a block at a time, from a sound file
// (anything the installed libsndfile opens) or from memory. A file is never
// held in memory whole.
#ifndef CLI_AUDIO_IN_H
#define CLI_AUDIO_IN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pulsor::cli {

// Sample rates the tool accepts, in Hz.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;

class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual double sample_rate() const = 0;
    virtual int64_t frames() const = 0;  // total frames in the stream, as declared
    // Set when the input is damaged but readable (its declared length is
    // unknown or longer than what it holds): one line, without the path.
    virtual std::string warning() const { return {}; }
    // Reads up to `n` mono samples into `out`; returns how many were read,
    // 0 at the end, or -1 with `error` set.
    virtual int64_t read(float* out, int64_t n, std::string& error) = 0;
};

// channel: 0 mixes all channels to mono (their mean); k >= 1 takes channel k.
// "-" is standard input; it and named pipes are read as streams (in the
// formats libsndfile reads without seeking, such as WAV, AIFF and AU).
// A file cut short inside its audio, or whose header leaves the length
// unknown, is read to its end with a warning(). Returns null with `error`
// set (without the path) when the file cannot be used: missing, a
// directory, not audio, no frames, no such channel.
std::unique_ptr<SampleSource> open_sound_file(const std::string& path, int channel,
                                              std::string& error);

// Whether `path` names a stream that can be read only once: standard input
// ("-"), a named pipe or a character device.
bool is_stream_input(const std::string& path);

class MemorySource : public SampleSource {
public:
    MemorySource(std::vector<float> samples, double sample_rate)
        : samples_(std::move(samples)), rate_(sample_rate) {}
    double sample_rate() const override { return rate_; }
    int64_t frames() const override { return static_cast<int64_t>(samples_.size()); }
    int64_t read(float* out, int64_t n, std::string& error) override;

private:
    std::vector<float> samples_;
    double rate_;
    std::size_t pos_ = 0;
};

// Writes mono float samples as a 16-bit WAV file at `path`.
bool write_wav(const std::string& path, const std::vector<float>& samples, double sample_rate,
               std::string& error);

}  // namespace pulsor::cli

#endif  // CLI_AUDIO_IN_H
