// SPDX-License-Identifier: MIT
// An LV2 host in miniature for the tests: the plug-in loaded the way an LV2
// host loads it (dlopen the library named in the bundle, take descriptor 0,
// instantiate with the bundle path), every port connected, and the audio
// run through in host buffers of given lengths.
#ifndef ADAPTERS_LV2_HOST_H
#define ADAPTERS_LV2_HOST_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/lv2/ports.h"
#include "host/pulsor_settings.h"
#include "quiet.h"
#include "session/parameters.h"
#include "support/stdout_capture.h"

namespace pulsor::test {

namespace lv2 = pulsor::adapters::lv2;

inline constexpr double kLv2Rate = 44100.0;

// One plug-in instance with its ports held here, as a host holds them.
class Lv2Host {
public:
    // connect_now: connect the control ports before activate(), as real-time
    // hosts do; otherwise connect_controls() does it later.
    explicit Lv2Host(bool connect_now = true, const std::string& bundle_dir = PULSOR_LV2_BUNDLE_DIR) {
        library_ = dlopen((std::string(PULSOR_LV2_BUNDLE_DIR) + "/pulsor_lv2.so").c_str(),
                          RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library_, "lv2_descriptor"));
        if (entry == nullptr) {
            ADD_FAILURE() << "no lv2_descriptor";
            return;
        }
        descriptor_ = entry(0);
        EXPECT_EQ(entry(1), nullptr);
        if (descriptor_ == nullptr) {
            ADD_FAILURE() << "no descriptor 0";
            return;
        }
        EXPECT_STREQ(descriptor_->URI, lv2::kPluginUri);
        const std::string path = bundle_dir + "/";
        handle_ = descriptor_->instantiate(descriptor_, kLv2Rate, path.c_str(), nullptr);
        if (handle_ == nullptr) return;
        for (std::size_t row = 0; row < session::kParameters.size(); ++row) {
            controls_[row] = session::default_value(session::kParameters[row]);
        }
        if (connect_now) connect_controls();
    }
    void connect_controls() {
        for (std::size_t row = 0; row < session::kParameters.size(); ++row) {
            descriptor_->connect_port(handle_, lv2::parameter_port(row), &controls_[row]);
        }
        descriptor_->connect_port(handle_, lv2::kTempoOut, &tempo_);
        descriptor_->connect_port(handle_, lv2::kStrengthOut, &strength_);
    }
    ~Lv2Host() {
        if (handle_ != nullptr) {
            if (active_) descriptor_->deactivate(handle_);
            descriptor_->cleanup(handle_);
        }
        if (library_ != nullptr) dlclose(library_);
    }
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    bool instantiated() const { return handle_ != nullptr; }

    void set(const char* symbol, float value) {
        for (std::size_t row = 0; row < session::kParameters.size(); ++row) {
            if (std::string(session::kParameters[row].symbol) == symbol) {
                controls_[row] = value;
                return;
            }
        }
        ADD_FAILURE() << "no parameter " << symbol;
    }
    void set(const host::PulsorSettings& settings) {
        for (std::size_t row = 0; row < session::kParameters.size(); ++row) controls_[row] = settings.*(session::kParameters[row].field);
    }

    void activate() {
        if (active_) descriptor_->deactivate(handle_);
        StdoutCapture quiet;  // the unit's configuration report
        descriptor_->activate(handle_);
        quiet.text();
        active_ = true;
    }

    // Runs the whole of `audio` in host buffers of the given lengths, used in
    // turn; returns the pulse output. in_place: one buffer serves as input and
    // output, as LV2 allows.
    std::vector<float> process(const std::vector<float>& audio, const std::vector<uint32_t>& lengths,
                               bool in_place = false) {
        std::vector<float> output(audio.size(), -1.0f);
        std::vector<float> in_buffer;
        std::vector<float> out_buffer;
        QuietUnless quiet(capture_);  // the unit's beat lines
        std::size_t done = 0;
        for (std::size_t call = 0; done < audio.size(); ++call) {
            const std::size_t n = std::min<std::size_t>(lengths[call % lengths.size()], audio.size() - done);
            // Fresh buffers for every call, as a host may move them.
            in_buffer.assign(audio.begin() + static_cast<long>(done),
                             audio.begin() + static_cast<long>(done + n));
            out_buffer.assign(n, -1.0f);
            std::vector<float>& out = in_place ? in_buffer : out_buffer;
            descriptor_->connect_port(handle_, lv2::kAudioIn, in_buffer.data());
            descriptor_->connect_port(handle_, lv2::kPulseOut, out.data());
            descriptor_->run(handle_, static_cast<uint32_t>(n));
            std::copy(out.begin(), out.end(), output.begin() + static_cast<long>(done));
            done += n;
        }
        return output;
    }

    void connect(uint32_t port, void* data) { descriptor_->connect_port(handle_, port, data); }
    void run(uint32_t n) { descriptor_->run(handle_, n); }
    float tempo() const { return tempo_; }
    float strength() const { return strength_; }
    // Whether process() discards what the unit prints (the default); see
    // QuietUnless.
    void set_capture(bool capture) { capture_ = capture; }

private:
    void* library_ = nullptr;
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    bool active_ = false;
    std::array<float, session::kParameters.size()> controls_{};
    float tempo_ = -1.0f;
    float strength_ = -1.0f;
    bool capture_ = true;
};

}  // namespace pulsor::test

#endif  // ADAPTERS_LV2_HOST_H
