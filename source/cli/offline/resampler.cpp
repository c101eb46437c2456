// SPDX-License-Identifier: MIT
#include "cli/offline/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pulsor::cli::offline {
namespace {

constexpr double kReferenceHz = 44100;
constexpr int kZeroCrossings = 16;   // of the sinc, on each side, at the output's bandwidth
constexpr double kPassband = 0.95;   // the cutoff, a share of the lower Nyquist frequency
constexpr double kKaiserBeta = 8.6;  // about 80 dB of stopband

double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

double analysis_rate(double rate_hz) {
    return std::min(kReferenceHz,
                    kReferenceHz * std::exp2(std::round(std::log2(rate_hz / kReferenceHz))));
}

Ratio resampling_ratio(double from_hz, double to_hz) {
    // Both rates times 2^s, s >= 0, so that both are whole numbers.
    double from = from_hz, to = to_hz;
    for (int s = 0; s < 16 && (from != std::floor(from) || to != std::floor(to)); ++s) {
        from *= 2;
        to *= 2;
    }
    if (from != std::floor(from) || to != std::floor(to) || from < 1 || to < 1) return {};
    const auto f = static_cast<int64_t>(from), t = static_cast<int64_t>(to);
    const int64_t g = std::gcd(f, t);
    if (t / g > Resampler::kMaxPhases) return {};
    return {t / g, f / g};
}

Resampler::Resampler(int64_t up, int64_t down) : up_(up), down_(down) {
    // The filter's cutoff in input samples' units: below both Nyquist
    // frequencies, so that a lower output rate gets no aliases.
    const double cutoff =
        kPassband * std::min(1.0, static_cast<double>(up) / static_cast<double>(down));
    half_ = static_cast<int>(std::ceil(kZeroCrossings / cutoff));
    // Rows padded with zeros to whole groups of lanes.
    stride_ = (2 * half_ + kLanes - 1) / kLanes * kLanes;
    table_.assign(static_cast<std::size_t>(up_) * stride_, 0.0f);
    // Output j lies at input time j * down / up = base + p / up; tap k reads
    // input base - half + 1 + k, at a distance x = p / up + half - 1 - k.
    for (int64_t p = 0; p < up_; ++p) {
        float* row = table_.data() + p * stride_;
        double sum = 0;
        for (int k = 0; k < 2 * half_; ++k) {
            const double x = static_cast<double>(p) / static_cast<double>(up_) + half_ - 1 - k;
            const double u = x / half_;
            const double window = std::abs(u) >= 1 ? 0
                                                   : bessel_i0(kKaiserBeta * std::sqrt(1 - u * u)) /
                                                         bessel_i0(kKaiserBeta);
            const double sinc = x == 0 ? 1 : std::sin(M_PI * cutoff * x) / (M_PI * cutoff * x);
            row[k] = static_cast<float>(cutoff * sinc * window);
            sum += row[k];
        }
        // A constant signal stays the same constant at every phase.
        for (int k = 0; k < 2 * half_; ++k) row[k] = static_cast<float>(row[k] / sum);
    }
    // Zeros before the start, as many as the first outputs read.
    first_ = -(half_ - 1);
    input_.assign(static_cast<std::size_t>(half_ - 1), 0.0f);
}

void Resampler::add(const float* in, int64_t count, std::vector<float>& out) {
    input_.insert(input_.end(), in, in + count);
    received_ += count;
    produce(total_outputs(), out);
}

void Resampler::finish(std::vector<float>& out) {
    // Zeros after the end, as many as the last outputs read.
    input_.resize(input_.size() + static_cast<std::size_t>(stride_), 0.0f);
    produce(total_outputs(), out);
}

int64_t Resampler::total_outputs() const { return (received_ * up_ + down_ - 1) / down_; }

// Outputs before `total` whose taps all lie inside input_.
void Resampler::produce(int64_t total, std::vector<float>& out) {
    const int64_t end = first_ + static_cast<int64_t>(input_.size());
    for (; next_ < total; ++next_) {
        const int64_t from = next_ * down_ / up_ - half_ + 1;
        if (from + stride_ > end) break;
        const float* row = table_.data() + (next_ * down_ % up_) * stride_;
        const float* x = input_.data() + (from - first_);
        // Independent partial sums, which the compiler can keep in one vector.
        float lane[kLanes] = {};
        for (int k = 0; k < stride_; k += kLanes)
            for (int l = 0; l < kLanes; ++l) lane[l] += row[k + l] * x[k + l];
        float sum = 0;
        for (float v : lane) sum += v;
        out.push_back(sum);
    }
    // Inputs no later output reads.
    const int64_t keep = next_ * down_ / up_ - half_ + 1;
    if (keep - first_ > 65536) {
        input_.erase(input_.begin(), input_.begin() + (keep - first_));
        first_ = keep;
    }
}

ResampledSource::ResampledSource(SampleSource& source, double rate_hz, int64_t up, int64_t down)
    : source_(source), rate_(rate_hz), up_(up), down_(down), resampler_(up, down), in_(65536) {}

int64_t ResampledSource::frames() const {
    const int64_t n = source_.frames();
    return n > 0 ? (n * up_ + down_ - 1) / down_ : n;
}

// Fills `out` completely but at the end: a short read means the end.
int64_t ResampledSource::read(float* out, int64_t n, std::string& error) {
    int64_t done = 0;
    while (done < n) {
        if (taken_ == ready_.size()) {
            if (ended_) break;
            ready_.clear();
            taken_ = 0;
            const int64_t got = source_.read(in_.data(), static_cast<int64_t>(in_.size()), error);
            if (got < 0) return -1;
            read_ += got;
            resampler_.add(in_.data(), got, ready_);
            if (got < static_cast<int64_t>(in_.size())) {
                resampler_.finish(ready_);
                ended_ = true;
            }
            continue;
        }
        const auto count =
            std::min<std::size_t>(static_cast<std::size_t>(n - done), ready_.size() - taken_);
        std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(taken_), count, out + done);
        taken_ += count;
        done += static_cast<int64_t>(count);
    }
    return done;
}

}  // namespace pulsor::cli::offline
