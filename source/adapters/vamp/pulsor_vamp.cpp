// SPDX-License-Identifier: MIT
// The Pulsor Vamp plug-in: the unit, loaded from the Pulsor.so bundle that
// lies next to this library, driven through the host layer by a
// TrackerSession. Outputs: the beats (time-stamped, labelled with the tempo),
// the tempo at each decision, and the tempo curve at each decision.
//
// Every parameter, the four controls included, is applied when the plug-in is
// initialised or reset: both build a fresh unit. A control set in between takes
// effect from the next block on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <vamp-sdk/Plugin.h>
#include <vamp-sdk/PluginAdapter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "session/parameters.h"
#include "session/rate_settings.h"
#include "session/tracker_session.h"

namespace pulsor::adapters::vamp {

using session::BlockResult;
using session::default_value;
using session::kParameters;
using session::ParameterInfo;
using session::ParameterKind;
using session::TrackerSession;

namespace {

enum Output { kBeats = 0, kTempo = 1, kTempoCurve = 2 };

// Blocks a host is asked for. The unit is re-blocked internally, so any size
// works; this one keeps the number of process() calls low.
constexpr size_t kPreferredBlock = 1024;

// The bundle lies in this library's own directory.
std::string bundle_file() {
    Dl_info info{};
    static const int anchor = 0;
    std::string dir;
    if (dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr) {
        dir = info.dli_fname;
        const auto slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    }
    return (dir.empty() ? std::string("./") : dir) + "Pulsor.so";
}

// The unit prints its configuration when it is built and two lines at every
// beat event. A Vamp host's standard output is the host's own (the listing,
// the features), so the plug-in sends those lines to /dev/null while the unit
// runs. File descriptor 1 belongs to the whole process: instances on several
// threads share one redirection, made by the first to enter and undone by
// the last to leave.
class DiscardUnitConsole {
public:
    DiscardUnitConsole() {
        const std::lock_guard<std::mutex> lock(mutex());
        if (depth()++ > 0) return;
        std::fflush(stdout);
        saved() = dup(1);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved() >= 0 && null >= 0) dup2(null, 1);
        if (null >= 0) close(null);
    }
    ~DiscardUnitConsole() {
        const std::lock_guard<std::mutex> lock(mutex());
        if (--depth() > 0) return;
        std::fflush(stdout);
        if (saved() >= 0) {
            dup2(saved(), 1);
            close(saved());
            saved() = -1;
        }
    }
    DiscardUnitConsole(const DiscardUnitConsole&) = delete;
    DiscardUnitConsole& operator=(const DiscardUnitConsole&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& depth() {
        static int d = 0;
        return d;
    }
    static int& saved() {
        static int fd = -1;
        return fd;
    }
};

// A value a host sets is brought into the range the parameter declares; a
// NaN leaves the current value.
float clamped(const ParameterInfo& info, float value, float current) {
    if (std::isnan(value)) return current;
    return std::min(std::max(value, info.min_value), info.max_value);
}

class PulsorVampPlugin : public Vamp::Plugin {
public:
    explicit PulsorVampPlugin(float input_sample_rate) : Vamp::Plugin(input_sample_rate) {}

    std::string getIdentifier() const override { return "pulsor"; }
    std::string getName() const override { return "Pulsor beat tracker"; }
    std::string getDescription() const override {
        return "Beat times, tempo and tempo curve from a bank of comb-filter resonators";
    }
    std::string getMaker() const override { return "Pulsor project"; }
    int getPluginVersion() const override { return 1; }
    std::string getCopyright() const override { return "MIT licence"; }

    InputDomain getInputDomain() const override { return TimeDomain; }
    size_t getPreferredBlockSize() const override { return kPreferredBlock; }
    size_t getPreferredStepSize() const override { return kPreferredBlock; }
    size_t getMinChannelCount() const override { return 1; }
    size_t getMaxChannelCount() const override { return 1; }

    ParameterList getParameterDescriptors() const override {
        ParameterList list;
        for (const ParameterInfo& info : kParameters) {
            ParameterDescriptor d;
            d.identifier = info.symbol;
            d.name = info.name;
            d.description = info.description;
            d.unit = info.unit;
            d.minValue = info.min_value;
            d.maxValue = info.max_value;
            d.defaultValue = default_value(info);
            d.isQuantized = info.integer || info.toggled;
            d.quantizeStep = d.isQuantized ? 1.0f : 0.0f;
            if (info.enumeration || info.toggled) {
                for (std::size_t p = 0; p < info.num_points; ++p) d.valueNames.push_back(info.points[p].label);
            }
            list.push_back(d);
        }
        return list;
    }

    float getParameter(std::string id) const override {
        const ParameterInfo* info = find(id);
        return info != nullptr ? settings_.*(info->field) : 0.0f;
    }

    void setParameter(std::string id, float value) override {
        const ParameterInfo* info = find(id);
        if (info == nullptr) return;
        settings_.*(info->field) = clamped(*info, value, settings_.*(info->field));
        if (session_ && info->kind == ParameterKind::Control) push_controls();
    }

    OutputList getOutputDescriptors() const override {
        OutputList list;
        OutputDescriptor beats;
        beats.identifier = "beats";
        beats.name = "Beats";
        beats.description = "Predicted beats emitted by the tracker; the label is the tempo in BPM";
        beats.hasFixedBinCount = true;
        beats.binCount = 0;
        beats.sampleType = OutputDescriptor::VariableSampleRate;
        beats.sampleRate = m_inputSampleRate;
        list.push_back(beats);

        OutputDescriptor tempo;
        tempo.identifier = "tempo";
        tempo.name = "Tempo";
        tempo.description = "Tempo chosen at each decision";
        tempo.unit = "bpm";
        tempo.hasFixedBinCount = true;
        tempo.binCount = 1;
        tempo.hasKnownExtents = true;
        tempo.minValue = 20.0f;
        tempo.maxValue = 300.0f;
        tempo.sampleType = OutputDescriptor::VariableSampleRate;
        tempo.sampleRate = m_inputSampleRate;
        list.push_back(tempo);

        // One bin per resonator; how many the grid keeps depends on the
        // settings and the sample rate, so a unit is built to ask when none
        // is running yet.
        OutputDescriptor curve;
        curve.identifier = "tempocurve";
        curve.name = "Tempo curve";
        curve.description =
            "Detrended, normalised resonator energy for every tempo of the grid at each decision";
        curve.hasFixedBinCount = true;
        curve.hasKnownExtents = true;
        curve.minValue = 0.0f;
        curve.maxValue = 1.0f;
        curve.sampleType = OutputDescriptor::VariableSampleRate;
        curve.sampleRate = m_inputSampleRate;
        std::unique_ptr<TrackerSession> probe;
        const TrackerSession* grid = session_.get();
        if (grid == nullptr) {
            std::string error;
            try {
                const DiscardUnitConsole quiet;
                probe = TrackerSession::create(bundle_file(), m_inputSampleRate, settings_, error);
            } catch (const std::exception&) {
                probe.reset();
            }
            grid = probe.get();
        }
        curve.binCount = grid != nullptr ? static_cast<size_t>(grid->num_resonators()) : 0;
        for (size_t i = 0; i < curve.binCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%.1f bpm", grid->resonator_bpm(static_cast<int>(i)));
            curve.binNames.push_back(name);
        }
        list.push_back(curve);
        return list;
    }

    // Accepts one channel and a step no longer than the block: each block's
    // first `step` samples are the new ones.
    bool initialise(size_t channels, size_t step, size_t block) override {
        if (channels != 1 || step == 0 || step > block) return false;
        step_ = step;
        return rebuild();
    }

    void reset() override {
        if (session_) rebuild();
    }

    // No exception leaves it (the SDK's C entry points call straight in): if
    // a feature cannot be stored, the block's features so far are returned.
    FeatureSet process(const float* const* inputBuffers, Vamp::RealTime) override {
        FeatureSet features;
        if (!session_) return features;
        try {
            const DiscardUnitConsole quiet;
            session_->process(inputBuffers[0], nullptr, static_cast<uint32_t>(step_),
                              [&](const BlockResult& block) { collect(block, features); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pulsor vamp plug-in: %s\n", e.what());
        }
        return features;
    }

    // A final partial internal block is not run: the unit analyses whole
    // blocks only, as it does in any host.
    FeatureSet getRemainingFeatures() override { return FeatureSet(); }

private:
    static const ParameterInfo* find(const std::string& id) {
        for (const ParameterInfo& info : kParameters) {
            if (id == info.symbol) return &info;
        }
        return nullptr;
    }

    // Builds a fresh unit from the current parameters. No exception leaves it:
    // the SDK's C entry points call straight into this class.
    bool rebuild() {
        session_.reset();
        std::string error;
        try {
            const DiscardUnitConsole quiet;
            session_ = TrackerSession::create(bundle_file(), m_inputSampleRate, settings_, error);
        } catch (const std::exception& e) {
            error = e.what();
            session_.reset();
        }
        if (!session_) {
            std::fprintf(stderr, "pulsor vamp plug-in: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    void push_controls() {
        session_->set_controls(settings_.threshold, settings_.phase_lock, settings_.tempo_lock,
                               settings_.tempo_window);
    }

    void collect(const BlockResult& block, FeatureSet& features) const {
        const Vamp::RealTime when = Vamp::RealTime::frame2RealTime(
            block.last_sample, static_cast<unsigned int>(std::lround(m_inputSampleRate)));
        if (block.decision) {
            Feature tempo;
            tempo.hasTimestamp = true;
            tempo.timestamp = when;
            tempo.values.push_back(static_cast<float>(session_->tempo_bpm()));
            features[kTempo].push_back(tempo);

            Feature curve;
            curve.hasTimestamp = true;
            curve.timestamp = when;
            const float* values = session_->tempo_curve();
            curve.values.assign(values, values + session_->num_resonators());
            features[kTempoCurve].push_back(curve);
        }
        if (block.pulse) {
            Feature beat;
            beat.hasTimestamp = true;
            beat.timestamp = when;
            char label[32];
            std::snprintf(label, sizeof label, "%.2f", session_->tempo_bpm());
            beat.label = label;
            features[kBeats].push_back(beat);
        }
    }

    host::PulsorSettings settings_ = session::rate_following_defaults();
    std::unique_ptr<TrackerSession> session_;
    size_t step_ = kPreferredBlock;
};

Vamp::PluginAdapter<PulsorVampPlugin> g_adapter;

}  // namespace
}  // namespace pulsor::adapters::vamp

extern "C" __attribute__((visibility("default"))) const VampPluginDescriptor* vampGetPluginDescriptor(
    unsigned int version, unsigned int index) {
    if (version < 1) return nullptr;
    return index == 0 ? pulsor::adapters::vamp::g_adapter.getDescriptor() : nullptr;
}
