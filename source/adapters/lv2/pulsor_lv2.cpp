// SPDX-License-Identifier: MIT
// The pulsor.lv2 plug-in: the Pulsor unit, loaded from the Pulsor.so bundle
// that lies in the plug-in's own bundle directory, driven through the host
// layer by a TrackerSession.
//
// Construction settings (tempo range, resonators, bands, half-life, frame,
// hop, window) are applied in activate(): each activation builds a fresh unit
// from the values then on the ports, outside the audio thread. A setting
// changed while the plug-in runs takes effect at the next activation. The four
// controls (threshold, phase lock, tempo lock, tempo window) are read at the
// start of every run().
//
// LV2 lets a host connect ports after activate() (lv2file does so). When a
// setting port was not yet connected at activation, the unit is built from the
// defaults, and the first run() compares the settings then on the ports with
// them: if they differ, that one run() rebuilds the unit before it processes
// any sample, which allocates. Hosts that connect their ports before
// activate(), as real-time hosts do, never take that path.
#include <lv2/core/lv2.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "adapters/lv2/ports.h"
#include "session/parameters.h"
#include "session/rate_settings.h"
#include "session/tracker_session.h"

namespace pulsor::adapters::lv2 {

using session::BlockResult;
using session::default_value;
using session::ParameterInfo;
using session::ParameterKind;
using session::TrackerSession;

namespace {

constexpr const char* kBundleFile = "Pulsor.so";

struct Plugin {
    std::string bundle_file;  // the unit bundle inside this plug-in's bundle directory
    double sample_rate_hz = 0.0;
    const float* audio_in = nullptr;
    float* pulse_out = nullptr;
    float* tempo_out = nullptr;
    float* strength_out = nullptr;
    const float* parameters[kParameters.size()] = {};
    std::unique_ptr<TrackerSession> session;  // built by activate(); null if that failed
    host::PulsorSettings built;               // the settings the session was built with
    bool recheck_at_first_run = false;        // a setting port was unconnected at activation
};

// A parameter's current value: its port's value when connected, else the default.
float parameter_value(const Plugin& plugin, std::size_t row) {
    const float* port = plugin.parameters[row];
    return port != nullptr ? *port : default_value(kParameters[row]);
}

host::PulsorSettings settings_from_ports(const Plugin& plugin) {
    host::PulsorSettings settings = session::rate_following_defaults();
    for (std::size_t row = 0; row < kParameters.size(); ++row) {
        settings.*(kParameters[row].field) = parameter_value(plugin, row);
    }
    return settings;
}

bool same_construction_settings(const host::PulsorSettings& a, const host::PulsorSettings& b) {
    for (const ParameterInfo& info : kParameters) {
        if (info.kind == ParameterKind::Construction && !(a.*(info.field) == b.*(info.field))) return false;
    }
    return true;
}

bool any_setting_port_unconnected(const Plugin& plugin) {
    for (std::size_t row = 0; row < kParameters.size(); ++row) {
        if (kParameters[row].kind == ParameterKind::Construction && plugin.parameters[row] == nullptr) return true;
    }
    return false;
}

// Builds a fresh unit from `settings`; on failure the session stays null and
// run() outputs silence. Allocates.
void build(Plugin& plugin, const host::PulsorSettings& settings) {
    plugin.session.reset();
    plugin.built = settings;
    try {
        std::string error;
        plugin.session = TrackerSession::create(plugin.bundle_file, plugin.sample_rate_hz, settings, error);
        if (!plugin.session) std::fprintf(stderr, "pulsor.lv2: cannot build the unit: %s\n", error.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pulsor.lv2: cannot build the unit: %s\n", e.what());
        plugin.session.reset();
    } catch (...) {
        std::fprintf(stderr, "pulsor.lv2: cannot build the unit\n");
        plugin.session.reset();
    }
}

// Instantiation class: may allocate. Fails (null) when the unit bundle next
// to this library cannot be loaded, so a host learns of it at once.
LV2_Handle instantiate(const LV2_Descriptor*, double sample_rate, const char* bundle_path,
                       const LV2_Feature* const*) {
    try {
        auto plugin = std::make_unique<Plugin>();
        std::string dir = bundle_path != nullptr ? bundle_path : "";
        if (!dir.empty() && dir.back() != '/') dir += '/';
        plugin->bundle_file = dir + kBundleFile;
        plugin->sample_rate_hz = sample_rate;
        host::Host probe(host::WorldConfig{sample_rate, TrackerSession::kMaxBlockSamples});
        std::string error;
        if (!probe.load_bundle(plugin->bundle_file, error)) {
            std::fprintf(stderr, "pulsor.lv2: %s\n", error.c_str());
            return nullptr;
        }
        return plugin.release();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pulsor.lv2: instantiate failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "pulsor.lv2: instantiate failed\n");
    }
    return nullptr;
}

// Audio class: stores a pointer, nothing else.
void connect_port(LV2_Handle handle, uint32_t port, void* data) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    switch (port) {
        case kAudioIn: plugin.audio_in = static_cast<const float*>(data); break;
        case kPulseOut: plugin.pulse_out = static_cast<float*>(data); break;
        case kTempoOut: plugin.tempo_out = static_cast<float*>(data); break;
        case kStrengthOut: plugin.strength_out = static_cast<float*>(data); break;
        default:
            if (port >= kFirstParameter && port < kNumPorts) {
                plugin.parameters[port - kFirstParameter] = static_cast<const float*>(data);
            }
            break;
    }
}

// Instantiation class: builds the unit from the ports' current values
// (defaults for ports not yet connected). Activation always starts the
// analysis afresh, as LV2 requires.
void activate(LV2_Handle handle) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    build(plugin, settings_from_ports(plugin));
    plugin.recheck_at_first_run = any_setting_port_unconnected(plugin);
}

// Audio class: no allocation, no locks (but see the first-run rebuild at the
// top of this file). Any n, 0 included.
void run(LV2_Handle handle, uint32_t n) {
    Plugin& plugin = *static_cast<Plugin*>(handle);
    if (plugin.recheck_at_first_run) {
        plugin.recheck_at_first_run = false;
        const host::PulsorSettings now = settings_from_ports(plugin);
        if (!same_construction_settings(now, plugin.built)) build(plugin, now);
    }
    TrackerSession* session = plugin.session.get();
    if (session == nullptr) {
        // Not built (activation failed): silence and no tempo.
        if (plugin.pulse_out != nullptr && n > 0) std::memset(plugin.pulse_out, 0, n * sizeof(float));
        if (plugin.tempo_out != nullptr) *plugin.tempo_out = 0.0f;
        if (plugin.strength_out != nullptr) *plugin.strength_out = 0.0f;
        return;
    }
    // The first four rows are the per-block controls, in input order.
    session->set_controls(parameter_value(plugin, 0), parameter_value(plugin, 1),
                          parameter_value(plugin, 2), parameter_value(plugin, 3));
    session->process(plugin.audio_in, plugin.pulse_out, n);
    if (plugin.tempo_out != nullptr) *plugin.tempo_out = static_cast<float>(session->tempo_bpm());
    if (plugin.strength_out != nullptr) *plugin.strength_out = static_cast<float>(session->strength());
}

// Instantiation class. The unit is kept: LV2 forbids a full reset here, and
// the next activate() replaces it.
void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }

const void* extension_data(const char*) { return nullptr; }

static_assert(kParameters[0].input == 1 && kParameters[3].input == 4,
              "run() takes the four controls from the first four rows");

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connect_port, activate,
                                    run,        deactivate,  cleanup,      extension_data};

}  // namespace
}  // namespace pulsor::adapters::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &pulsor::adapters::lv2::kDescriptor : nullptr;
}
