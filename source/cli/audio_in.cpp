// SPDX-License-Identifier: MIT
#include "cli/audio_in.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/pcm16.h"

namespace pulsor::cli {
namespace {

// Rates outside this range are not audio the unit can analyse: far below it
// a tempo's period rounds to no frames at all, far above it the delay lines
// of the resonators grow to gigabytes.

bool pcm_container(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_W64:
        case SF_FORMAT_RF64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU:
        case SF_FORMAT_RAW:
            return true;
        default:
            return false;
    }
}

class SoundFileSource : public SampleSource {
public:
    SoundFileSource(SNDFILE* file, const SF_INFO& info, int channel, std::string warning,
                    bool length_unknown)
        : file_(file), info_(info), channel_(channel), warning_(std::move(warning)),
          length_unknown_(length_unknown) {}
    ~SoundFileSource() override { sf_close(file_); }

    double sample_rate() const override { return info_.samplerate; }
    int64_t frames() const override { return info_.frames; }
    std::string warning() const override { return warning_; }

    int64_t read(float* out, int64_t n, std::string& error) override {
        const int channels = info_.channels;
        if (pcm16_) return read_pcm16(out, n, error);
        if (channels == 1) return finish(sf_readf_float(file_, out, n), n, error);
        // Interleaved frames go through a small scratch block, then down to mono.
        int64_t done = 0;
        while (done < n) {
            const int64_t want = std::min<int64_t>(n - done, kChunkFrames);
            scratch_.resize(static_cast<std::size_t>(want * channels));
            const int64_t got = sf_readf_float(file_, scratch_.data(), want);
            if (channels == 2 && channel_ == 0) {
                // The loop below for two channels, written out so that it
                // vectorises: the same additions in the same order.
                for (int64_t f = 0; f < got; ++f) {
                    double sum = 0;
                    sum += scratch_[static_cast<std::size_t>(2 * f)];
                    sum += scratch_[static_cast<std::size_t>(2 * f + 1)];
                    out[done + f] = static_cast<float>(sum / 2);
                }
                done += got;
                if (got < want) break;
                continue;
            }
            for (int64_t f = 0; f < got; ++f) {
                const float* frame = scratch_.data() + f * channels;
                if (channel_ > 0) {
                    out[done + f] = frame[channel_ - 1];
                } else {
                    double sum = 0;
                    for (int c = 0; c < channels; ++c) sum += frame[c];
                    out[done + f] = static_cast<float>(sum / channels);
                }
            }
            done += got;
            if (got < want) break;
        }
        return finish(done, n, error);
    }

private:
    static constexpr int64_t kChunkFrames = 4096;
    static constexpr int64_t kPcm16Frames = 1 << 15;

    // 16-bit integer samples, which libsndfile reads as s / 32768 (exactly)
    // and the mixdown above averages in double: both exact for such
    // values, so the integer sum scaled once gives the same float.
    int64_t read_pcm16(float* out, int64_t n, std::string& error) {
        const int channels = info_.channels;
        int64_t done = 0;
        while (done < n) {
            if (buffered_at_ == buffered_) {
                // Many frames per call: fewer system calls, the same bytes.
                shorts_.resize(static_cast<std::size_t>(kPcm16Frames * channels));
                buffered_ = std::max<int64_t>(0, sf_readf_short(file_, shorts_.data(), kPcm16Frames));
                buffered_at_ = 0;
                if (buffered_ == 0) break;
            }
            const int64_t got = std::min(n - done, buffered_ - buffered_at_);
            const short* in = shorts_.data() + buffered_at_ * channels;
            float* to = out + done;
            if (channel_ > 0) {
                for (int64_t f = 0; f < got; ++f)
                    to[f] = in[f * channels + channel_ - 1] * 0x1p-15f;
            } else if (channels == 1) {
                scale_mono_(in, got, to);
            } else if (channels == 2) {
                mix_stereo_(in, got, to);
            } else {
                for (int64_t f = 0; f < got; ++f) {
                    int sum = 0;
                    for (int c = 0; c < channels; ++c) sum += in[f * channels + c];
                    to[f] = static_cast<float>(static_cast<double>(sum) * 0x1p-15 / channels);
                }
            }
            done += got;
            buffered_at_ += got;
        }
        return finish(done, n, error);
    }

    // A short read before the frame count the header promised ends a
    // truncated stream: what was read is used, with a warning. A read error
    // is an error.
    int64_t finish(int64_t got, int64_t wanted, std::string& error) {
        if (got < 0) got = 0;
        position_ += got;
        if (got < wanted && position_ < info_.frames) {
            if (sf_error(file_)) {
                error = std::string("read error: ") + sf_strerror(file_);
                return -1;
            }
            if (!length_unknown_ && warning_.empty())
                warning_ = "truncated: the header promises " + std::to_string(info_.frames) + " frames, only " +
                           std::to_string(position_) + " could be read; using those";
        }
        return got;
    }

    SNDFILE* file_;
    SF_INFO info_;
    int channel_;
    std::string warning_;
    bool length_unknown_;
    int64_t position_ = 0;
    std::vector<float> scratch_;
    std::vector<short> shorts_;  // frames read ahead, from shorts_[buffered_at_ * channels] on
    int64_t buffered_ = 0;
    int64_t buffered_at_ = 0;
    // Read as integers: 16-bit PCM in the containers libsndfile's plain PCM
    // reader serves.
    const bool pcm16_ =
        (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && pcm_container(info_.format);
    const Pcm16Function scale_mono_ = scale_mono_kernel(Pcm16Kernel::best);
    const Pcm16Function mix_stereo_ = mix_stereo_kernel(Pcm16Kernel::best);
};

// The length a streaming writer puts in a size field it cannot fill in.
constexpr long kUnknownSize = 0xFFFFFFFFL;

// libsndfile opens a file whose audio chunk is cut short and quietly counts
// only the frames present; its log then shows the chunk's stated length
// beside the length found ("data : 441000 (should be 220478)"). Returns the
// stated length, or 0 when the chunk was whole.
long audio_chunk_cut_short(SNDFILE* file) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; *line;) {
        const char* next = std::strchr(line, '\n');
        char chunk[16] = {};
        long stated = 0, found = 0;
        if (std::sscanf(line, " %15s : %ld (should be %ld)", chunk, &stated, &found) == 3 &&
            (std::strcmp(chunk, "data") == 0 || std::strcmp(chunk, "SSND") == 0) && found < stated)
            return stated;
        if (!next) break;
        line = next + 1;
    }
    return 0;
}

}  // namespace

bool is_stream_input(const std::string& path) {
    struct stat st {};
    return path == "-" || (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
}

std::unique_ptr<SampleSource> open_sound_file(const std::string& path, int channel,
                                              std::string& error) {
    const bool from_stdin = path == "-";
    struct stat st {};
    if (!from_stdin && stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        error = "empty file";
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* file = from_stdin ? sf_open_fd(0, SFM_READ, &info, SF_FALSE) : sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = std::string("not a readable sound file (") + sf_strerror(nullptr) + ")";
        if (from_stdin || !S_ISREG(st.st_mode)) error += "; from a pipe only formats read without seeking work, such as WAV";
        return nullptr;
    }
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        error = "holds no audio frames";
        return nullptr;
    }
    if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate) {
        sf_close(file);
        error = "sample rate of " + std::to_string(info.samplerate) + " Hz is outside " +
                std::to_string(kMinSampleRate) + ".." + std::to_string(kMaxSampleRate) + " Hz";
        return nullptr;
    }
    std::string warning;
    const long stated = audio_chunk_cut_short(file);
    // From a pipe libsndfile cannot measure the file, and reports an unknown
    // length as the largest count it has.
    const bool length_unknown = stated == kUnknownSize || (!info.seekable && info.frames >= 0x7FFFFFFF);
    if (length_unknown)
        warning = "the header leaves the length unknown (a streamed file); reading the audio to its end";
    else if (stated > 0)
        warning = "truncated: the file ends inside its audio data; using the " + std::to_string(info.frames) +
                  " frames it holds";
    if (channel > info.channels) {
        sf_close(file);
        error = "has " + std::to_string(info.channels) + " channel(s); --channel " +
                std::to_string(channel) + " does not exist";
        return nullptr;
    }
    return std::make_unique<SoundFileSource>(file, info, channel, warning, length_unknown);
}

int64_t MemorySource::read(float* out, int64_t n, std::string&) {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n),
                                                    samples_.size() - pos_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(pos_), count, out);
    pos_ += count;
    return static_cast<int64_t>(count);
}

bool write_wav(const std::string& path, const std::vector<float>& samples, double sample_rate,
               std::string& error) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = sf_strerror(nullptr);
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto n = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_writef_float(file, samples.data(), n) == n;
    if (!ok) error = sf_strerror(file);
    if (sf_close(file) != 0 && ok) {
        error = "could not finish writing";
        return false;
    }
    return ok;
}

}  // namespace pulsor::cli
