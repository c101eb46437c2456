// SPDX-License-Identifier: MIT
// A Vamp host in miniature for the tests: the plug-in library opened the way
// a Vamp host opens it, and one instance fed blocks the way a host feeds
// them, its features collected.
#ifndef ADAPTERS_VAMP_RUN_H
#define ADAPTERS_VAMP_RUN_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vamp/vamp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/pulsor_settings.h"
#include "quiet.h"
#include "session/parameters.h"

namespace pulsor::test {

inline constexpr float kVampRate = 44100.0f;
enum VampOutput { kBeats = 0, kTempo = 1, kCurve = 2 };

struct Feature {
    unsigned output;
    int64_t frame;  // timestamp in sample frames
    std::vector<float> values;
    std::string label;
    bool operator==(const Feature& o) const {
        return output == o.output && frame == o.frame && values == o.values && label == o.label;
    }
};

class VampLibrary {
public:
    VampLibrary() {
        handle_ = dlopen(PULSOR_VAMP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        using Entry = const VampPluginDescriptor* (*)(unsigned int, unsigned int);
        auto entry = reinterpret_cast<Entry>(dlsym(handle_, "vampGetPluginDescriptor"));
        if (entry == nullptr) {
            ADD_FAILURE() << "no vampGetPluginDescriptor";
            return;
        }
        descriptor_ = entry(VAMP_API_VERSION, 0);
        EXPECT_EQ(entry(VAMP_API_VERSION, 1), nullptr);
    }
    ~VampLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    VampLibrary(const VampLibrary&) = delete;
    VampLibrary& operator=(const VampLibrary&) = delete;
    const VampPluginDescriptor* descriptor() const { return descriptor_; }

private:
    void* handle_ = nullptr;
    const VampPluginDescriptor* descriptor_ = nullptr;
};

// One plug-in instance fed the way a host feeds it: blocks of `block` samples
// starting every `step` samples, zero-padded past the end.
class VampRun {
public:
    VampRun(const VampPluginDescriptor* d, const host::PulsorSettings& settings, unsigned step, unsigned block)
        : d_(d), step_(step), block_(block) {
        QuietUnless quiet(capture_);
        handle_ = d_->instantiate(d_, kVampRate);
        for (unsigned p = 0; p < d_->parameterCount; ++p) {
            for (const auto& info : session::kParameters) {
                if (std::string(info.symbol) == d_->parameters[p]->identifier) {
                    d_->setParameter(handle_, static_cast<int>(p), settings.*(info.field));
                }
            }
        }
        initialised_ = d_->initialise(handle_, 1, step_, block_) != 0;
        outputs_ = d_->getOutputCount(handle_);
    }
    ~VampRun() {
        if (handle_ != nullptr) d_->cleanup(handle_);
    }
    VampRun(const VampRun&) = delete;
    VampRun& operator=(const VampRun&) = delete;

    bool initialised() const { return initialised_; }
    // Whether each call discards what the unit prints (the default); a
    // caller that runs instances on several threads captures once around
    // them all instead, since a capture redirects the whole process's output.
    void set_capture(bool capture) { capture_ = capture; }
    VampPluginHandle handle() const { return handle_; }
    unsigned outputs() const { return outputs_; }

    // Feeds the next block of `audio`; false once the audio is used up.
    bool feed_next(const std::vector<float>& audio, std::vector<Feature>& features) {
        if (position_ >= static_cast<int64_t>(audio.size())) return false;
        std::vector<float> block(block_, 0.0f);
        const auto left = static_cast<int64_t>(audio.size()) - position_;
        std::copy_n(audio.begin() + position_, std::min<int64_t>(left, block_), block.begin());
        const float* channels[1] = {block.data()};
        const double t = static_cast<double>(position_) / kVampRate;
        const int sec = static_cast<int>(std::floor(t));
        const int nsec = static_cast<int>(std::lround((t - sec) * 1e9));
        QuietUnless quiet(capture_);
        collect(d_->process(handle_, channels, sec, nsec), features);
        position_ += step_;
        return true;
    }
    std::vector<Feature> run_all(const std::vector<float>& audio) {
        std::vector<Feature> features;
        while (feed_next(audio, features)) {
        }
        finish(features);
        return features;
    }
    void finish(std::vector<Feature>& features) { collect(d_->getRemainingFeatures(handle_), features); }
    void reset() {
        QuietUnless quiet(capture_);
        d_->reset(handle_);
        position_ = 0;
    }

private:
    void collect(VampFeatureList* lists, std::vector<Feature>& features) {
        if (lists == nullptr) return;
        for (unsigned o = 0; o < outputs_; ++o) {
            for (unsigned f = 0; f < lists[o].featureCount; ++f) {
                const VampFeature& v = lists[o].features[f].v1;
                EXPECT_TRUE(v.hasTimestamp);
                Feature out;
                out.output = o;
                out.frame = std::llround((v.sec + v.nsec * 1e-9) * kVampRate);
                out.values.assign(v.values, v.values + v.valueCount);
                if (v.label != nullptr) out.label = v.label;
                features.push_back(out);
            }
        }
        d_->releaseFeatureSet(lists);
    }

    const VampPluginDescriptor* d_;
    VampPluginHandle handle_ = nullptr;
    unsigned step_;
    unsigned block_;
    unsigned outputs_ = 0;
    bool initialised_ = false;
    int64_t position_ = 0;
    bool capture_ = true;
};

}  // namespace pulsor::test

#endif  // ADAPTERS_VAMP_RUN_H
