// SPDX-License-Identifier: MIT
#include "cli/offline/onset_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace pulsor::cli::offline {
namespace {

constexpr double kStepS = 0.01;           // one value every 10 ms
constexpr double kLowRateFrameS = 0.046;  // frame of at least 46 ms below the reference rate
constexpr int kBands = 8;
// The rate the envelope was tuned at and its window there (23.2 ms).
constexpr double kReferenceHz = 44100;
constexpr double kReferenceWindow = 1024;
constexpr float kCompression = 100.0f;  // log(1 + 100 |X|): loud and soft onsets alike

// log(1 + y) for y >= 0, correct to float rounding, without a library
// call: y = 2 atanh(s) with s = y / (2 + y) for small y (no cancellation),
// or, above, log(m 2^e) = e log 2 + 2 atanh((m - 1) / (m + 1)) with 1 + y
// formed exactly in double and m in [1/sqrt 2, sqrt 2). |s| <= 0.172 either
// way, where seven terms of the odd series leave an error far below a
// float's last bit.
float log1p_fast(float y) {
    if (!(y < 0x1p29f)) return std::log1p(y);  // huge, infinite or not a number
    const double d = y;
    double s, scaled_e;
    if (d < 0.5) {
        s = d / (2.0 + d);
        scaled_e = 0.0;
    } else {
        const double t = 1.0 + d;
        uint64_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        // Exponent relative to sqrt(1/2), so that the mantissa lands in [1/sqrt 2, sqrt 2).
        const uint64_t shifted = bits - 0x3fe6a09e667f3bcdull;
        const int64_t e = static_cast<int64_t>(shifted >> 52);
        bits -= static_cast<uint64_t>(e) << 52;
        double m;
        std::memcpy(&m, &bits, sizeof m);
        s = (m - 1.0) / (m + 1.0);
        scaled_e = static_cast<double>(e) * 0.69314718055994530942;
    }
    const double s2 = s * s;
    const double series =
        1.0 +
        s2 * (1.0 / 3 +
              s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 * (1.0 / 11 + s2 * (1.0 / 13))))));
    return static_cast<float>(scaled_e + 2.0 * s * series);
}

double bark(double hz) {
    return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan(std::pow(hz / 7500.0, 2));
}

// A complex transform of a fixed power-of-two length m, its input given in
// bit-reversed order, held as separate real and imaginary arrays so that
// the butterflies of a stage run over contiguous memory.
class ComplexTransform {
public:
    explicit ComplexTransform(int m)
        : m_(m), reversed_(m), twiddle_re_(std::max(1, m - 1)), twiddle_im_(std::max(1, m - 1)) {
        int bits = 0;
        while ((1 << bits) < m) ++bits;
        for (int i = 0; i < m; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b)) r |= 1 << (bits - 1 - b);
            reversed_[i] = r;
        }
        // The roots of each stage of length len, k < len/2, one stage after
        // another, each computed directly (no recurrence to drift).
        for (int len = 2, at = 0; len <= m; at += len / 2, len <<= 1)
            for (int k = 0; k < len / 2; ++k) {
                twiddle_re_[at + k] = static_cast<float>(std::cos(-2 * M_PI * k / len));
                twiddle_im_[at + k] = static_cast<float>(std::sin(-2 * M_PI * k / len));
            }
    }
    int size() const { return m_; }
    // Where input element i goes.
    int slot(int i) const { return reversed_[i]; }

    void run(float* __restrict re, float* __restrict im) const {
        for (int i = 0; i + 1 < m_; i += 2) {
            const float ar = re[i], ai = im[i];
            re[i] = ar + re[i + 1], im[i] = ai + im[i + 1];
            re[i + 1] = ar - re[i + 1], im[i + 1] = ai - im[i + 1];
        }
        for (int len = 4, at = 1; len <= m_; at += len / 2, len <<= 1) {
            const int half = len / 2;
            const float* __restrict wr = twiddle_re_.data() + at;
            const float* __restrict wi = twiddle_im_.data() + at;
            for (int i = 0; i < m_; i += len) {
                float* __restrict ur = re + i;
                float* __restrict ui = im + i;
                float* __restrict vr = re + i + half;
                float* __restrict vi = im + i + half;
                for (int k = 0; k < half; ++k) {
                    const float tr = wr[k] * vr[k] - wi[k] * vi[k];
                    const float ti = wr[k] * vi[k] + wi[k] * vr[k];
                    vr[k] = ur[k] - tr, vi[k] = ui[k] - ti;
                    ur[k] += tr, ui[k] += ti;
                }
            }
        }
    }

private:
    int m_;
    std::vector<int> reversed_;
    std::vector<float> twiddle_re_, twiddle_im_;
};

}  // namespace

class OnsetEnvelopeBuilder::Analyser {
public:
    explicit Analyser(double rate)
        : window_length_(window_length(rate)),
          n_(transform_length(window_length_)),
          transform_(n_ / 2) {
        hop_ = std::max(1, static_cast<int>(std::lround(kStepS * rate)));
        // Above the reference rate the longer window is scaled down, so
        // that a sound gives the magnitudes it gives at the reference rate.
        const double gain = rate > kReferenceHz ? kReferenceWindow / window_length_ : 1.0;
        window_.assign(n_, 0.0f);
        for (int i = 0; i < window_length_; ++i)
            window_[i] = static_cast<float>(
                gain * (0.5 - 0.5 * std::cos(2 * M_PI * i / (window_length_ - 1))));
        // The rotations that turn the half-length transform of the even and
        // odd samples into the spectrum of the real frame.
        const int half = n_ / 2;
        rotation_re_.resize(half);
        rotation_im_.resize(half);
        for (int k = 0; k < half; ++k) {
            rotation_re_[k] = static_cast<float>(std::cos(-2 * M_PI * k / n_));
            rotation_im_[k] = static_cast<float>(std::sin(-2 * M_PI * k / n_));
        }
        // The bins up to the reference rate's Nyquist frequency at most, so
        // that at a higher rate the bands cover the same frequencies instead
        // of stretching over empty ultrasonic bins.
        const double top = std::min(rate / 2, kReferenceHz / 2);
        bins_ = std::min(half, static_cast<int>(top * n_ / rate + 1e-9));
        // Bins 1..bins_ into bands of equal Bark width; bark() rises with the
        // frequency, so each band is a run of bins.
        const double lo = bark(rate / n_), hi = bark(top) + 1e-6;
        band_end_.assign(kBands, 1);
        for (int k = 1; k <= bins_; ++k) {
            const int b = std::min(
                kBands - 1, static_cast<int>((bark(k * rate / n_) - lo) / (hi - lo) * kBands));
            for (int c = b; c < kBands; ++c) band_end_[c] = k + 1;
        }
        re_.resize(half);
        im_.resize(half);
        magnitude_.resize(bins_ + 1);
        previous_.assign(bins_ + 1, 0.0f);
        current_.assign(bins_ + 1, 0.0f);
    }
    int hop() const { return hop_; }
    int frame() const { return window_length_; }

    // The envelope value of the frame starting at `samples` (frame() of them).
    float value(const float* samples, bool first) {
        spectrum(samples);
        for (int k = 1; k <= bins_; ++k) current_[k] = log1p_fast(kCompression * magnitude_[k]);
        double v = 0;
        for (int b = 0, start = 1; b < kBands; start = band_end_[b++]) {
            const int end = band_end_[b];
            if (end == start) continue;
            double sum = 0;
            for (int k = start; k < end; ++k) sum += std::max(0.0f, current_[k] - previous_[k]);
            v += sum / (end - start);
        }
        std::swap(current_, previous_);
        return first ? 0.0f : static_cast<float>(v);
    }

private:
    // At and above the reference rate the window spans the reference
    // window's time, so that an onset moves the envelope at the same moment
    // at every such rate. Below it, where the audio above 4 to 16 kHz is
    // gone and the low bands carry the onsets, the shortest power of two of
    // at least 46 ms, whose steadier spectrum scored closest to 44.1 kHz on
    // the recordings at 8 to 32 kHz.
    static int window_length(double rate) {
        if (rate >= kReferenceHz)
            return static_cast<int>(std::lround(rate * kReferenceWindow / kReferenceHz));
        return transform_length(static_cast<int>(std::ceil(kLowRateFrameS * rate)));
    }
    static int transform_length(int window) {
        int n = 2;
        while (n < window) n <<= 1;
        return n;
    }

    // |X[k]|, k = 1..bins_, of the windowed frame (zero beyond the window)
    // into magnitude_: the even samples as the real part and the odd ones as
    // the imaginary part of one transform of n/2 points, split into the
    // spectrum of the real frame.
    void spectrum(const float* samples) {
        const int half = n_ / 2;
        // A sample that is not a number or infinite counts as silence, so
        // that it cannot spread through the spectrum into every value.
        const auto sample = [&](int i) {
            return i < window_length_ && std::isfinite(samples[i]) ? samples[i] * window_[i] : 0.0f;
        };
        for (int m = 0; m < half; ++m) {
            const int s = transform_.slot(m);
            re_[s] = sample(2 * m);
            im_[s] = sample(2 * m + 1);
        }
        transform_.run(re_.data(), im_.data());
        for (int k = 1; k <= std::min(bins_, half - 1); ++k) {
            const float zr = re_[k], zi = im_[k], cr = re_[half - k], ci = -im_[half - k];
            // Even part (Z[k] + conj Z[n/2-k]) / 2, odd part (Z[k] - conj Z[n/2-k]) / 2i.
            const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
            const float or_ = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
            const float xr = er + rotation_re_[k] * or_ - rotation_im_[k] * oi;
            const float xi = ei + rotation_re_[k] * oi + rotation_im_[k] * or_;
            magnitude_[k] = std::sqrt(xr * xr + xi * xi);
        }
        if (bins_ == half) magnitude_[half] = std::fabs(re_[0] - im_[0]);
    }

    int window_length_, n_;
    int hop_ = 1, bins_ = 1;
    ComplexTransform transform_;
    std::vector<float> window_, rotation_re_, rotation_im_;
    std::vector<int> band_end_;  // one past the last bin of each band
    std::vector<float> re_, im_, magnitude_;
    std::vector<float> previous_, current_;
};

OnsetEnvelopeBuilder::OnsetEnvelopeBuilder(double sample_rate)
    : analyser_(std::make_unique<Analyser>(sample_rate)) {
    envelope_.step_s = analyser_->hop() / sample_rate;
    // A value stands for the centre of its frame, where an onset raises the
    // windowed spectrum most.
    envelope_.first_s = 0.5 * analyser_->frame() / sample_rate;
}

OnsetEnvelopeBuilder::~OnsetEnvelopeBuilder() = default;

void OnsetEnvelopeBuilder::add(const float* samples, int64_t count) {
    const auto n = static_cast<std::size_t>(analyser_->frame());
    const auto hop = static_cast<std::size_t>(analyser_->hop());
    pending_.insert(pending_.end(), samples, samples + count);
    std::size_t start = 0;
    for (; start + n <= pending_.size(); start += hop)
        envelope_.values.push_back(
            analyser_->value(pending_.data() + start, envelope_.values.empty()));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(start, pending_.size())));
}

}  // namespace pulsor::cli::offline
