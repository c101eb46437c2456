// SPDX-License-Identifier: MIT
#include "cli/offline/onset_envelope.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace pulsor::cli::offline {
namespace {

constexpr double kStepS = 0.01;     // one value every 10 ms
constexpr double kFrameS = 0.023;   // analysis frame of at least 23 ms
constexpr int kBands = 8;
constexpr float kCompression = 100.0f;  // log(1 + 100 |X|): loud and soft onsets alike

// In-place radix-2 complex transform of a power-of-two length.
void fft(std::vector<std::complex<float>>& a, const std::vector<std::complex<float>>& roots) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<float> w = roots[k * stride] * a[i + k + len / 2];
                a[i + k + len / 2] = a[i + k] - w;
                a[i + k] += w;
            }
    }
}

double bark(double hz) { return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan(std::pow(hz / 7500.0, 2)); }

}  // namespace

class OnsetEnvelopeBuilder::Analyser {
public:
    explicit Analyser(double rate) {
        hop_ = std::max(1, static_cast<int>(std::lround(kStepS * rate)));
        n_ = 1;
        while (n_ < kFrameS * rate) n_ <<= 1;
        window_.resize(n_);
        for (int i = 0; i < n_; ++i)
            window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / (n_ - 1)));
        roots_.resize(n_ / 2);
        for (int k = 0; k < n_ / 2; ++k) roots_[k] = std::polar(1.0f, static_cast<float>(-2 * M_PI * k / n_));
        // Bins 1..n/2 into bands of equal Bark width.
        const int bins = n_ / 2;
        const double lo = bark(rate / n_), hi = bark(rate / 2) + 1e-6;
        band_of_.resize(bins + 1, -1);
        band_size_.assign(kBands, 0);
        for (int k = 1; k <= bins; ++k) {
            const int b = std::min(kBands - 1, static_cast<int>((bark(k * rate / n_) - lo) / (hi - lo) * kBands));
            band_of_[k] = b;
            ++band_size_[b];
        }
        spectrum_.resize(n_);
        previous_.assign(bins + 1, 0.0f);
        current_.assign(bins + 1, 0.0f);
    }
    int hop() const { return hop_; }
    int frame() const { return n_; }

    // The envelope value of the frame starting at `samples` (n_ of them).
    float value(const float* samples, bool first) {
        // A sample that is not a number or infinite counts as silence, so
        // that it cannot spread through the spectrum into every value.
        for (int i = 0; i < n_; ++i)
            spectrum_[i] = {std::isfinite(samples[i]) ? samples[i] * window_[i] : 0.0f, 0.0f};
        fft(spectrum_, roots_);
        const int bins = n_ / 2;
        double sum[kBands] = {};
        for (int k = 1; k <= bins; ++k) {
            const float re = spectrum_[k].real(), im = spectrum_[k].imag();
            current_[k] = std::log1p(kCompression * std::sqrt(re * re + im * im));
            sum[band_of_[k]] += std::max(0.0f, current_[k] - previous_[k]);
        }
        std::swap(current_, previous_);
        if (first) return 0.0f;
        double v = 0;
        for (int b = 0; b < kBands; ++b)
            if (band_size_[b]) v += sum[b] / band_size_[b];
        return static_cast<float>(v);
    }

private:
    int hop_ = 1, n_ = 1;
    std::vector<float> window_;
    std::vector<std::complex<float>> roots_, spectrum_;
    std::vector<int> band_of_, band_size_;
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
        envelope_.values.push_back(analyser_->value(pending_.data() + start, envelope_.values.empty()));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(std::min(start, pending_.size())));
}

}  // namespace pulsor::cli::offline
