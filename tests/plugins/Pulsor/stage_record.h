// SPDX-License-Identifier: MIT
// A Pulsor record put together by hand for stage-level tests: just the fields
// one analysis stage reads, backed by vectors the test owns, so that a test
// can set a delay line or a band layout to exactly the state it needs.
#ifndef TESTS_PLUGINS_PULSOR_STAGE_RECORD_H
#define TESTS_PLUGINS_PULSOR_STAGE_RECORD_H

#include <vector>

#include "plugins/Pulsor/Pulsor.h"
#include "plugins/fft/fft.h"

namespace pulsor::test {

class StageRecord {
public:
    // A bank of `bands` rows of resonators with the given delays (frames, one
    // per resonator index) and one feedback gain; every ring zero, every norm 1.
    StageRecord(int bands, const std::vector<int>& delays, double alpha = 0.5)
        : estim_(delays.size(), 0.0), levels_(bands, 0.0), onsets_(bands, 0.0), old_(bands, 0.0)
    {
        x_.numBarkBands = bands;
        x_.numReson = static_cast<int>(delays.size());
        x_.curInput = levels_.data();
        x_.curRecti = onsets_.data();
        x_.oldInput = old_.data();
        x_.filtEstim = estim_.data();
        x_.tempoInd1 = 0;
        x_.tempoInd2 = x_.numReson - 1;
        x_.tempoWindow = 1;
        x_.thresh = 1.0;
        x_.phaselock = 0.8;
        x_.tempolock = 1.0;
        x_.frameRate = 10;
        rings_.resize(static_cast<size_t>(bands) * delays.size());
        rows_.resize(bands);
        for (int b = 0; b < bands; ++b) {
            rows_[b].resize(delays.size());
            for (size_t r = 0; r < delays.size(); ++r) {
                std::vector<double>& ring = rings_[b * delays.size() + r];
                ring.assign(delays[r], 0.0);
                CombFilter& c = rows_[b][r];
                c.tempo = 60.0 + static_cast<double>(r);
                c.alpha = alpha;
                c.delay = delays[r];
                c.output = ring.data();
                c.curInd = 0;
                c.energy = 0.0;
                c.norm = 1.0;
            }
            row_ptrs_.push_back(rows_[b].data());
        }
        x_.comb = row_ptrs_.data();
    }

    // The transform caches tables inside the scratch block, so the cache
    // must forget the block before it goes back to the heap.
    ~StageRecord()
    {
        if (!scratch_.empty()) {
            fftReleaseScratch(scratch_.data(), static_cast<long>(scratch_.size()));
        }
    }
    StageRecord(StageRecord&&) = default;  // vectors keep their storage
    StageRecord(const StageRecord&) = delete;
    StageRecord& operator=(const StageRecord&) = delete;
    StageRecord& operator=(StageRecord&&) = delete;

    // A front end for frames of `size` samples (a power of two) with the
    // given bins per band and window type; the window values are all 0.5.
    void set_front_end(int size, const std::vector<int>& bins_per_band, int window_type)
    {
        frame_.assign(size, 0.0f);
        window_.assign(size, 0.5f);
        scratch_.assign(static_cast<size_t>(8) * size, 0.0f);
        bark_ = bins_per_band;
        x_.BufSize = size;
        x_.FFTSize = size;
        x_.BufFFT = frame_.data();
        x_.WindFFT = window_.data();
        x_.memFFT = scratch_.data();
        x_.BufSizeBark = bark_.data();
        x_.x_window = window_type;
    }

    // Binds a tempo-curve buffer of `size` floats, all `fill`, of which the
    // first `writable` may be written.
    std::vector<float>& bind_list(int size, int writable, float fill)
    {
        list_.assign(size, fill);
        x_.myList = list_.data();
        x_.myListSize = writable;
        return list_;
    }

    Pulsor* get() { return &x_; }
    CombFilter& comb(int band, int r) { return rows_[band][r]; }
    std::vector<float>& frame() { return frame_; }

private:
    Pulsor x_{};
    std::vector<double> estim_;
    std::vector<double> levels_;
    std::vector<double> onsets_;
    std::vector<double> old_;
    std::vector<std::vector<double>> rings_;
    std::vector<std::vector<CombFilter>> rows_;
    std::vector<CombFilter*> row_ptrs_;
    std::vector<float> frame_;
    std::vector<float> window_;
    std::vector<float> scratch_;
    std::vector<int> bark_;
    std::vector<float> list_;
};

}  // namespace pulsor::test

#endif  // TESTS_PLUGINS_PULSOR_STAGE_RECORD_H
