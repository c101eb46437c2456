// SPDX-License-Identifier: MIT
// QM DSP's beat pipeline: an onset detection function frame by frame, then
// the tempo tracker's two offline passes over it.
#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <vector>

#include "peers.h"

namespace pulsor::bench {

TrackResult qm_track(const float* audio, std::size_t num_samples, unsigned rate_hz,
                     std::vector<double>* beat_times)
{
    constexpr unsigned kStep = 512;
    constexpr unsigned kFrame = 1024;

    DFConfig config{};
    config.stepSize = kStep;
    config.frameLength = kFrame;
    config.DFType = DF_COMPLEXSD;
    config.dbRise = 3.0;
    config.adaptiveWhitening = false;
    config.whiteningRelaxCoeff = -1.0;
    config.whiteningFloor = -1.0;
    DetectionFunction detector(config);

    // One detection value per step; the frame reaching past the end of the
    // audio is padded with zeros.
    std::vector<double> frame(kFrame);
    std::vector<double> df;
    df.reserve(num_samples / kStep + 1);
    for (std::size_t pos = 0; pos < num_samples; pos += kStep) {
        const std::size_t avail = std::min<std::size_t>(kFrame, num_samples - pos);
        std::copy(audio + pos, audio + pos + avail, frame.begin());
        std::fill(frame.begin() + static_cast<long>(avail), frame.end(), 0.0);
        df.push_back(detector.processTimeDomain(frame.data()));
    }

    TempoTrackV2 tracker(static_cast<float>(rate_hz), kStep);
    std::vector<double> beat_period(df.size());
    std::vector<double> tempi;
    std::vector<double> beats;
    tracker.calculateBeatPeriod(df, beat_period, tempi);
    tracker.calculateBeats(df, beat_period, beats);

    TrackResult result;
    result.beats = beats.size();
    if (beat_times != nullptr) {
        for (double b : beats) {
            beat_times->push_back(b * kStep / rate_hz);
        }
    }
    if (!tempi.empty()) {
        std::nth_element(tempi.begin(), tempi.begin() + static_cast<long>(tempi.size() / 2), tempi.end());
        result.bpm = tempi[tempi.size() / 2];
    }
    return result;
}

}  // namespace pulsor::bench
