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

double bark(double hz) {
    return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan(std::pow(hz / 7500.0, 2));
}

// At and above the reference rate the window spans the reference window's
// time, so that an onset moves the envelope at the same moment at every
// such rate. Below it, where the audio above 4 to 16 kHz is gone and the
// low bands carry the onsets, the shortest power of two of at least 46 ms,
// whose steadier spectrum scored closest to 44.1 kHz on the recordings at 8
// to 32 kHz.
int transform_length(int window) {
    int n = 2;
    while (n < window) n <<= 1;
    return n;
}
int window_length(double rate) {
    if (rate >= kReferenceHz)
        return static_cast<int>(std::lround(rate * kReferenceWindow / kReferenceHz));
    return transform_length(static_cast<int>(std::ceil(kLowRateFrameS * rate)));
}

EnvelopePlan make_plan(double rate) {
    EnvelopePlan p;
    p.window_length = window_length(rate);
    p.n = transform_length(p.window_length);
    p.hop = std::max(1, static_cast<int>(std::lround(kStepS * rate)));
    p.compression = kCompression;
    // Above the reference rate the longer window is scaled down, so that a
    // sound gives the magnitudes it gives at the reference rate.
    const double gain = rate > kReferenceHz ? kReferenceWindow / p.window_length : 1.0;
    p.window.assign(p.n, 0.0f);
    for (int i = 0; i < p.window_length; ++i)
        p.window[i] =
            static_cast<float>(gain * (0.5 - 0.5 * std::cos(2 * M_PI * i / (p.window_length - 1))));
    // The rotations that turn the half-length transform of the even and odd
    // samples into the spectrum of the real frame.
    const int half = p.n / 2;
    p.rotation_re.resize(half);
    p.rotation_im.resize(half);
    for (int k = 0; k < half; ++k) {
        p.rotation_re[k] = static_cast<float>(std::cos(-2 * M_PI * k / p.n));
        p.rotation_im[k] = static_cast<float>(std::sin(-2 * M_PI * k / p.n));
    }
    // The half-length transform: where each input element goes (bit
    // reversal), and the roots of each stage of length len, k < len/2, one
    // stage after another, each computed directly (no recurrence to drift).
    int bits = 0;
    while ((1 << bits) < half) ++bits;
    p.slot.resize(half);
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        p.slot[i] = r;
    }
    p.twiddle_re.resize(std::max(1, half - 1));
    p.twiddle_im.resize(std::max(1, half - 1));
    for (int len = 2, at = 0; len <= half; at += len / 2, len <<= 1)
        for (int k = 0; k < len / 2; ++k) {
            p.twiddle_re[at + k] = static_cast<float>(std::cos(-2 * M_PI * k / len));
            p.twiddle_im[at + k] = static_cast<float>(std::sin(-2 * M_PI * k / len));
        }
    // The bins up to the reference rate's Nyquist frequency at most, so that
    // at a higher rate the bands cover the same frequencies instead of
    // stretching over empty ultrasonic bins.
    const double top = std::min(rate / 2, kReferenceHz / 2);
    p.bins = std::min(half, static_cast<int>(top * p.n / rate + 1e-9));
    // Bins 1..bins into bands of equal Bark width; bark() rises with the
    // frequency, so each band is a run of bins.
    const double lo = bark(rate / p.n), hi = bark(top) + 1e-6;
    p.band_end.assign(kBands, 1);
    for (int k = 1; k <= p.bins; ++k) {
        const int b = std::min(kBands - 1,
                               static_cast<int>((bark(k * rate / p.n) - lo) / (hi - lo) * kBands));
        for (int c = b; c < kBands; ++c) p.band_end[c] = k + 1;
    }
    return p;
}

}  // namespace

// The plan, the kernel and what it works in.
struct OnsetEnvelopeBuilder::Analyser {
    Analyser(double rate, EnvelopeKernel choice)
        : plan(make_plan(rate)),
          kernel(envelope_kernel(choice)),
          scratch((envelope_scratch_floats(plan) + kBlockFloats - 1) / kBlockFloats),
          previous(static_cast<std::size_t>(plan.bins) + 1, 0.0f) {
        if (!kernel.run) kernel = envelope_kernel(EnvelopeKernel::plain);
    }
    static constexpr std::size_t kBlockFloats = 16;
    struct alignas(64) Block {
        float f[kBlockFloats];
    };
    EnvelopePlan plan;
    EnvelopeKernelInfo kernel;
    std::vector<Block> scratch;
    std::vector<float> previous;  // the log spectrum of the last frame analysed
};

OnsetEnvelopeBuilder::OnsetEnvelopeBuilder(double sample_rate, EnvelopeKernel kernel)
    : analyser_(std::make_unique<Analyser>(sample_rate, kernel)) {
    envelope_.step_s = analyser_->plan.hop / sample_rate;
    // A value stands for the centre of its frame, where an onset raises the
    // windowed spectrum most, in a window of the reference window's time.
    // A longer window (below the reference rate) sees the onset rise as
    // soon, after it enters, as the reference window does: half the
    // reference window's time before the window's end.
    const double reference_s = kReferenceWindow / kReferenceHz;
    const double window_s = analyser_->plan.window_length / sample_rate;
    envelope_.first_s = sample_rate < kReferenceHz ? window_s - 0.5 * reference_s : 0.5 * window_s;
}

OnsetEnvelopeBuilder::~OnsetEnvelopeBuilder() = default;

void OnsetEnvelopeBuilder::add(const float* samples, int64_t count) {
    pending_.insert(pending_.end(), samples, samples + count);
    // One call of the kernel as soon as its frames are complete, while the
    // samples just added are still in the caches: the unit's pass between
    // reads evicts them, and the transposes that bring the frames into the
    // lanes cost more from far memory than the kernel's tables do.
    const Analyser& a = *analyser_;
    const auto frames = static_cast<std::size_t>(a.kernel.lanes);
    if (pending_.size() >= (frames - 1) * static_cast<std::size_t>(a.plan.hop) + a.plan.window_length)
        analyse(false);
}

const OnsetEnvelope& OnsetEnvelopeBuilder::envelope() {
    analyse(true);
    return envelope_;
}

// The frames complete in pending_, as many at once as the kernel takes;
// fewer only for the last ones, at the end.
void OnsetEnvelopeBuilder::analyse(bool to_end) {
    Analyser& a = *analyser_;
    const auto n = static_cast<std::size_t>(a.plan.window_length);
    const auto hop = static_cast<std::size_t>(a.plan.hop);
    std::size_t start = 0;
    float out[64];
    while (start + n <= pending_.size()) {
        const std::size_t complete = (pending_.size() - start - n) / hop + 1;
        const int count = static_cast<int>(
            std::min<std::size_t>(complete, static_cast<std::size_t>(a.kernel.lanes)));
        if (count < a.kernel.lanes && !to_end) break;
        a.kernel.run(a.plan, a.scratch.data()->f, pending_.data() + start, count, a.previous.data(),
                     out);
        // The first frame has nothing to rise from.
        if (envelope_.values.empty()) out[0] = 0.0f;
        envelope_.values.insert(envelope_.values.end(), out, out + count);
        start += static_cast<std::size_t>(count) * hop;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(start, pending_.size())));
}

}  // namespace pulsor::cli::offline
