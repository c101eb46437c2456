// SPDX-License-Identifier: MIT
// Runs one peer beat tracker over wave files and writes the beats it finds,
// for the development-set scorer (tools/devset/compare.py).
//
//   peer_beats qm|aubio OUTDIR FILE...
//
// For each FILE, writes OUTDIR/NAME.txt (one beat time in seconds per line)
// and prints "NAME<TAB>CPU seconds" of the tracking alone (decoding left out).
// Multi-channel files are mixed to mono first.
#include <sndfile.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "peers.h"

namespace {

// Returns false only when the file can't be opened. On success `audio` holds one averaged sample
// per frame, so a stereo frame of 0.5 and 0.1 becomes 0.3, and `rate` is the file's own rate, not
// resampled.
bool read_mono(const std::string& path, std::vector<float>& audio, unsigned& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // A failed open leaves no handle to ask, so a null one fetches the library's last open
        // error.
        std::fprintf(stderr, "peer_beats: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * channels);
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    // Sized by the frames actually read, not by the header's count, so a short read adds no
    // trailing silence.
    audio.assign(static_cast<std::size_t>(got), 0.0f);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += interleaved[i * channels + c];
        }
        audio[i] = sum / static_cast<float>(channels);
    }
    rate = static_cast<unsigned>(info.samplerate);
    return true;
}

// Drops the directory and the last extension only: "set/a.take1.wav" gives "a.take1", and a name
// without a dot stays whole.
std::string stem(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace

int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] is read only when it exists.
    if (argc < 4 || (std::string_view(argv[1]) != "qm" && std::string_view(argv[1]) != "aubio")) {
        std::fprintf(stderr, "usage: peer_beats qm|aubio OUTDIR FILE...\n");
        return 2;
    }
    const bool qm = std::string_view(argv[1]) == "qm";
    const std::string outdir = argv[2];
    int failures = 0;
    for (int i = 3; i < argc; ++i) {
        std::vector<float> audio;
        unsigned rate = 0;
        // An unreadable input is counted and skipped; the remaining files still run, and the exit
        // status becomes 1 at the end.
        if (!read_mono(argv[i], audio, rate)) {
            ++failures;
            continue;
        }
        std::vector<double> beats;
        // Process CPU time, started after decoding; the tracker's own setup and teardown fall
        // inside the measurement.
        const std::clock_t start = std::clock();
        if (qm) {
            pulsor::bench::qm_track(audio.data(), audio.size(), rate, &beats);
        } else {
            // A hop of 512 samples equals the step inside qm_track, so both trackers advance
            // through the audio at the same rate.
            pulsor::bench::aubio_track(audio.data(), audio.size(), 512, rate, &beats);
        }
        const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        const std::string name = stem(argv[i]);
        // OUTDIR must already exist, since fopen creates no directories. Failure here ends the
        // whole run.
        std::FILE* out = std::fopen((outdir + "/" + name + ".txt").c_str(), "w");
        if (out == nullptr) {
            std::fprintf(stderr, "peer_beats: cannot write in %s\n", outdir.c_str());
            return 1;
        }
        for (double b : beats) {
            std::fprintf(out, "%.6f\n", b);
        }
        std::fclose(out);
        std::printf("%s\t%.4f\n", name.c_str(), cpu);
    }
    return failures == 0 ? 0 : 1;
}
