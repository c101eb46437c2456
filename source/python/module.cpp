// SPDX-License-Identifier: MIT
// pulsor._pulsor: the native half of the Python module. Arrays are checked
// and converted here, the GIL is released while audio is processed, and
// every failure becomes a Python exception.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/audio_in.h"
#include "cli/formats.h"
#include "cli/offline/offline.h"
#include "cli/tempo_summary.h"
#include "cli/unit_limits.h"
#include "python/settings.h"
#include "python/stream.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace pulsor::python {
namespace {

// Turns Python arguments into tracking runs and the outcome back into NumPy arrays and dicts.
// Settings pass through request_of, which raises or warns before a unit is made; samples pass
// through as_samples. The Tracker class streams audio through one StreamTracker, while track_array
// and track_file either hand the whole signal to cli::track_offline or run a StreamTracker and
// shape its output as the same cli::TrackResult, so result_of serves both modes. Errors met while
// the GIL is released travel as strings and are raised once it is held again. The bundle path and
// the warning category are process-wide, and the path must be set before a StreamTracker can be
// made.
std::string& bundle_path() {
    static std::string path;
    return path;
}

// Null until the module's init function creates it. This pointer owns its reference and is not
// released, so request_of can warn with it for as long as the process runs.
PyObject* setting_adjusted = nullptr;  // the warning category

using Samples = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Written as Python prints a tuple: two axes give "(2, 480)", one gives "(480,)" with its trailing
// comma, and a zero-dimensional array gives "()".
std::string shape_text(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// A 1-D float32 or float64 array (any strides) as contiguous float32.
Samples as_samples(py::handle obj) {
    // An existing array is borrowed without conversion, so its own dtype is judged below. Anything
    // else goes through numpy.asarray: a list of Python floats becomes float64 and passes, a list
    // of ints becomes an integer array and is refused.
    py::array a = py::isinstance<py::array>(obj)
                      ? py::reinterpret_borrow<py::array>(obj)
                      : py::array(py::module_::import("numpy").attr("asarray")(obj));
    const py::dtype dt = a.dtype();
    // Kind 'f' alone would also admit half and extended precision floats, so the item size is
    // tested as well.
    if (dt.kind() != 'f' || (dt.itemsize() != 4 && dt.itemsize() != 8)) {
        const std::string name = py::str(static_cast<const py::handle&>(dt)).cast<std::string>();
        std::string hint;
        if (dt.kind() == 'i' || dt.kind() == 'u')
            hint =
                "; integer samples need scaling to -1..1 first, e.g. y.astype(numpy.float32) / "
                "32768";
        throw py::type_error("samples must be a float32 or float64 array, not " + name + hint);
    }
    if (a.ndim() == 2) {
        // The shorter axis is guessed to be the channels, and a tie goes to axis 0. Shape (2,
        // 48000) suggests axis=0 and y[0]; shape (48000, 2) suggests axis=1 and y[:, 0].
        const int channel_axis = a.shape(0) <= a.shape(1) ? 0 : 1;
        const std::string ax = std::to_string(channel_axis);
        throw py::value_error(
            "samples have shape " + shape_text(a) +
            "; pass one channel as a 1-D array: mix the channels with y.mean(axis=" + ax +
            ") or pick one with " + (channel_axis == 0 ? "y[0]" : "y[:, 0]") + " (axis " + ax +
            " looks like the channel axis)");
    }
    if (a.ndim() != 1)
        throw py::value_error("samples must be a 1-D array, not one of shape " + shape_text(a));
    // Narrows float64 and packs strided input into a new array, but returns the caller's own array
    // when it is already contiguous float32. The result holds a reference, which keeps the memory
    // alive while callers read it without the GIL. On failure ensure clears the Python error and
    // returns an empty handle, hence the test that follows.
    Samples s = Samples::ensure(a);
    if (!s) throw py::type_error("samples cannot be converted to float32");
    return s;
}

std::vector<std::pair<std::string, double>> settings_of(const py::dict& kwargs) {
    std::vector<std::pair<std::string, double>> given;
    for (const auto& [key, value] : kwargs) {
        const std::string name = py::str(key).cast<std::string>();
        // The test is for the __float__ method, so True passes as 1.0 and NumPy scalars pass too,
        // while None is refused with the name of its type.
        if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
            !py::hasattr(value, "__float__"))
            throw py::type_error("setting " + name + " must be a number, not " +
                                 py::str(py::type::of(value).attr("__name__")).cast<std::string>());
        // The conversion runs the object's own __float__. If that raises, as it does for an array
        // of several elements, the exception reaches the caller unchanged.
        given.emplace_back(name,
                           py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>());
    }
    return given;
}

SettingsRequest request_of(const py::dict& kwargs, std::optional<int> block) {
    // An explicit 0 has to be refused here, because further in 0 stands for "no block given" and
    // makes resolve_at_rate derive the length.
    if (block && *block < 1)
        throw py::value_error("block " + std::to_string(*block) + " is outside 1.." +
                              std::to_string(cli::kMaxBlockLength) + " samples");
    SettingsRequest request;
    std::string error;
    // An unknown name becomes a TypeError, which is what Python raises for an unexpected keyword
    // argument; a known name with an unusable value becomes a ValueError.
    switch (make_settings(settings_of(kwargs), block.value_or(0), request, error)) {
        case SettingsError::None:
            break;
        case SettingsError::UnknownName:
            throw py::type_error(error);
        case SettingsError::BadValue:
            throw py::value_error(error);
    }
    // PyErr_WarnEx returns nonzero when the warning filters turn the warning into an error. The
    // exception is then already set and must be thrown on, or the call would go on with an error
    // pending. Stack level 2 attributes the warning to the caller of the Python function that
    // called in.
    for (const std::string& note : request.notes)
        if (PyErr_WarnEx(setting_adjusted, note.c_str(), 2) != 0) throw py::error_already_set();
    return request;
}

// Checks the request against the rate before creating anything, so a bad combination is a
// ValueError and a unit that fails to start is a RuntimeError. Returns a non-null tracker or
// throws.
std::unique_ptr<StreamTracker> make_tracker(double rate, const SettingsRequest& request,
                                            bool keep_decisions) {
    if (bundle_path().empty()) throw std::runtime_error("pulsor: no bundle path set");
    std::string error;
    AtRate at_rate;
    if (!resolve_at_rate(request, rate, at_rate, error)) throw py::value_error(error);
    std::unique_ptr<StreamTracker> t;
    {
        // No Python object may be touched in this scope. The failure text is therefore gathered in
        // error and raised only after the scope has ended and the GIL is back.
        py::gil_scoped_release unlocked;
        t = StreamTracker::create(bundle_path(), rate, request, at_rate, keep_decisions, error);
    }
    if (!t) throw std::runtime_error("cannot start the tracker: " + error);
    return t;
}

// Copies, so the array owns its memory and can outlive the vector. An empty vector gives an array
// of length 0, not None.
template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// Divides each sample index by the rate in double precision: index 24000 at 48000 Hz gives 0.5.
py::array_t<double> seconds_of(const std::vector<int64_t>& samples, double rate) {
    py::array_t<double> a(static_cast<py::ssize_t>(samples.size()));
    double* out = a.mutable_data();
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<double>(samples[i]) / rate;
    return a;
}

struct Beats {
    py::array_t<int64_t> samples;
    py::array_t<double> seconds;
};

Beats beats_of(const std::vector<int64_t>& pulses, double rate) {
    return Beats{to_array(pulses), seconds_of(pulses, rate)};
}

// A control as the unit holds it (a float), shown without float noise.
double control(float v) {
    // Seven significant digits drop the tail that widening adds: 0.3f widens to 0.300000011920929,
    // prints as "0.3" and is read back as the double 0.3.
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(v));
    return std::strtod(text, nullptr);
}

// Merges three sources: the figures in the unit's report, the effective settings, and the three
// controls taken from the settings struct. Only those controls pass through control().
py::dict used_settings(const cli::UnitReport& r, const cli::EffectiveSettings& e,
                       const host::PulsorSettings& s, int block_length) {
    return py::dict("min_bpm"_a = r.min_bpm, "max_bpm"_a = r.max_bpm, "resonators"_a = r.resonators,
                    "bands"_a = r.bands, "half_life_ms"_a = r.half_life_ms, "frame"_a = r.fft_size,
                    "hop"_a = e.hop, "window"_a = e.window, "tempo_window"_a = e.tempo_window,
                    "threshold"_a = control(s.threshold), "phase_lock"_a = control(s.phase_lock),
                    "tempo_lock"_a = control(s.tempo_lock), "frames_per_decision"_a = r.frame_rate,
                    "block"_a = block_length);
}

py::dict used_settings(const StreamTracker& t) {
    return used_settings(t.report(), t.used(), t.request().settings, t.block_length());
}

// A whole live run as the tool's record of a run, for the tool's summaries.
cli::TrackResult live_record(const StreamTracker& t, const std::vector<int64_t>& pulses) {
    cli::TrackResult r;
    r.sample_rate = t.sample_rate();
    r.block_length = t.block_length();
    r.frames = t.samples_processed();
    r.used = t.used();
    r.report = t.report();
    r.settings = t.request().settings;
    for (const int64_t p : pulses) {
        cli::BeatEvent e;
        e.sample = p;
        e.pulse = true;
        r.events.push_back(e);
    }
    // The path has entries only if the tracker kept its decisions, so callers that want a tempo
    // create it with keep_decisions true.
    for (const Decision& d : t.decisions()) r.tempo_path.push_back({d.sample, -1, d.bpm});
    return r;
}

// What a whole-signal run returns to the Python wrappers: the beats as the
// command prints them (pulses within the input), its median tempo (NaN
// without a decision) and the tempo path.
py::dict result_of(const cli::TrackResult& r) {
    std::vector<int64_t> beats, at;
    std::vector<double> bpm;
    // Events that are not pulses are dropped, and so are pulses whose report time falls outside
    // the input. The order of the events is kept.
    for (const cli::BeatEvent& e : r.events)
        if (e.pulse && cli::within_input(r, cli::report_time(r, e.sample, 0.0)))
            beats.push_back(e.sample);
    for (const cli::TempoStep& t : r.tempo_path) {
        at.push_back(t.sample);
        bpm.push_back(t.bpm);
    }
    // Arrays pair up by index: beats[i] is the time of beat_samples[i], and decision_tempi[i]
    // belongs to decision_times[i]. The empty path is tested first, so median_tempo is not called
    // without a decision.
    return py::dict(
        "beat_samples"_a = to_array(beats), "beats"_a = seconds_of(beats, r.sample_rate),
        "tempo"_a = r.tempo_path.empty() ? std::nan("") : cli::median_tempo(r),
        "decision_times"_a = seconds_of(at, r.sample_rate), "decision_tempi"_a = to_array(bpm),
        "sample_rate"_a = r.sample_rate, "frames"_a = r.frames, "mode"_a = r.mode,
        "settings"_a = used_settings(r.report, r.used, r.settings, r.block_length));
}

// The Python-facing stream: owns one StreamTracker from construction until close(), after which
// the pointer is null and live() throws for every other operation.
class Tracker {
public:
    // request_of runs before make_tracker's body, so setting errors and warnings come before any
    // unit is created.
    Tracker(double rate, std::optional<int> block, const py::kwargs& settings)
        : tracker_(make_tracker(rate, request_of(settings, block), false)) {}

    Beats process(py::handle samples) {
        // Conversion comes before the live() check, so an unusable array raises its own error even
        // on a closed tracker.
        const Samples s = as_samples(samples);
        std::vector<int64_t> pulses;
        StreamTracker& t = live();
        {
            // The pulses go into a plain vector because a NumPy array cannot be created without
            // the GIL; beats_of converts them afterwards.
            py::gil_scoped_release unlocked;
            t.process(s.data(), static_cast<std::size_t>(s.size()), pulses);
        }
        return beats_of(pulses, t.sample_rate());
    }

    void reset() {
        StreamTracker& t = live();
        std::string error;
        bool ok = false;
        {
            py::gil_scoped_release unlocked;
            // This calls StreamTracker's own reset, which can fail, and not the smart pointer's
            // reset that close() uses. The object stays in place, so live() goes on returning the
            // same one.
            ok = t.reset(error);
        }
        if (!ok) throw std::runtime_error("cannot rebuild the tracker: " + error);
    }

    // May be called repeatedly: resetting an empty pointer does nothing, so leaving a with block
    // after an explicit close() is harmless. The unit is destroyed without the GIL.
    void close() {
        py::gil_scoped_release unlocked;
        tracker_.reset();
    }

    // The gate to the tracker: process, reset and every property come through here, so none of
    // them dereferences a null pointer. It is const so that the read-only properties can use it.
    StreamTracker& live() const {
        if (!tracker_) throw std::runtime_error("the tracker is closed");
        return *tracker_;
    }

private:
    std::unique_ptr<StreamTracker> tracker_;
};

// The match is exact, so "Offline" raises. Both track functions call this first, which makes a
// wrong mode fail before samples or files are looked at.
bool offline(const std::string& mode) {
    if (mode == "offline") return true;
    if (mode == "live") return false;
    throw py::value_error("mode must be 'offline' or 'live', not '" + mode + "'");
}

// Needs the GIL, so it is called after the unlocked scopes have closed. The OSError carries only a
// message; its errno stays None.
[[noreturn]] void raise_os_error(const std::string& message) {
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

// The offline mode is the tool's own function, run as it runs it: it
// captures its thread's prints itself.
py::dict track_offline(cli::SampleSource& source, const SettingsRequest& request,
                       const std::string& name) {
    std::string error;
    AtRate at_rate;
    // Only the verdict is used here. The config below takes the request's own settings and block
    // length, where 0 still means none was given, and at_rate is dropped.
    if (!resolve_at_rate(request, source.sample_rate(), at_rate, error))
        throw py::value_error(error);
    cli::OfflineConfig config;
    config.track.settings = request.settings;
    config.track.block_length = request.block_length;
    config.track.bundle_path = bundle_path();
    cli::TrackResult r;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = cli::track_offline(source, config, r, nullptr, error);
    }
    if (!ok) {
        // A name means the audio came from a file, so the failure is an OSError that starts with
        // the path; track_array passes an empty name and gets a RuntimeError.
        if (!name.empty()) raise_os_error(name + ": " + error);
        throw std::runtime_error("cannot track: " + error);
    }
    return result_of(r);
}

py::dict track_array(py::handle y, double rate, std::optional<int> block, const std::string& mode,
                     const py::kwargs& settings) {
    const bool whole = offline(mode);
    const Samples s = as_samples(y);
    const SettingsRequest request = request_of(settings, block);
    if (whole) {
        // The samples are copied into a vector of their own, so the offline run does not read the
        // caller's array.
        cli::MemorySource source(std::vector<float>(s.data(), s.data() + s.size()), rate);
        return track_offline(source, request, "");
    }
    std::unique_ptr<StreamTracker> t = make_tracker(rate, request, true);
    std::vector<int64_t> pulses;
    {
        py::gil_scoped_release unlocked;
        t->process(s.data(), static_cast<std::size_t>(s.size()), pulses);
    }
    py::dict result = result_of(live_record(*t, pulses));
    // The result is built first, while the GIL is held. The explicit reset then destroys the unit
    // without it; left to its destructor, t would go only after the GIL was taken back. Since
    // unlocked is declared last it is destroyed first, so the remaining locals are destroyed with
    // the GIL held.
    py::gil_scoped_release unlocked;
    t.reset();
    return result;
}

py::dict track_file(const std::string& path, int channel, std::optional<int> block,
                    const std::string& mode, const py::kwargs& settings) {
    const bool whole = offline(mode);
    if (channel < 0)
        throw py::value_error("channel must be 0 (the mix) or a channel number from 1");
    // Settings are checked before the file is opened, so a bad keyword is reported even when the
    // path is wrong too.
    const SettingsRequest request = request_of(settings, block);
    std::string error;
    std::unique_ptr<cli::SampleSource> source;
    {
        py::gil_scoped_release unlocked;
        source = cli::open_sound_file(path, channel, error);
    }
    if (!source) raise_os_error(path + ": " + error);
    if (whole) return track_offline(*source, request, path);
    std::unique_ptr<StreamTracker> t = make_tracker(source->sample_rate(), request, true);
    std::vector<int64_t> pulses;
    {
        py::gil_scoped_release unlocked;
        // Reads up to 65536 samples at a time, so memory does not grow with the length of the
        // file. Each round passes the same pulses vector, which gathers the pulses of the whole
        // run.
        std::vector<float> chunk(1 << 16);
        for (;;) {
            const int64_t got =
                source->read(chunk.data(), static_cast<int64_t>(chunk.size()), error);
            // Both the end of the file and a failed read leave the loop here. The error text tells
            // them apart, and it is examined only once the GIL is held again.
            if (got <= 0) break;
            t->process(chunk.data(), static_cast<std::size_t>(got), pulses);
        }
    }
    if (!error.empty()) raise_os_error(path + ": " + error);
    py::dict result = result_of(live_record(*t, pulses));
    py::gil_scoped_release unlocked;
    t.reset();
    return result;
}

py::list settings_table() {
    // Names come from keyword(), the same function find_parameter matches against, so each listed
    // name is accepted as a keyword argument.
    py::list rows;
    for (const session::ParameterInfo& info : session::kParameters)
        rows.append(py::dict("name"_a = keyword(info), "default"_a = session::default_value(info),
                             "min"_a = info.min_value, "max"_a = info.max_value,
                             "unit"_a = info.unit, "integer"_a = info.integer,
                             "description"_a = info.description));
    return rows;
}

}  // namespace
}  // namespace pulsor::python

PYBIND11_MODULE(_pulsor, m) {
    using namespace pulsor::python;
    m.doc() = "Native part of pulsor: the Pulsor bundle driven through the host layer.";
    setting_adjusted = PyErr_NewExceptionWithDoc("pulsor.SettingAdjusted",
                                                 "Warned when the unit will not use a setting as "
                                                 "given (clamped to its range or made whole).",
                                                 PyExc_UserWarning, nullptr);
    // The attribute takes a reference of its own, so deleting or replacing it from Python leaves
    // the static pointer valid.
    m.attr("SettingAdjusted") = py::handle(setting_adjusted);
    m.def(
        "_set_bundle", [](const std::string& p) { bundle_path() = p; }, "path"_a);
    m.def("_bundle", [] { return bundle_path(); });
    m.def("settings_table", &settings_table,
          "The settings as a list of dicts: name, default, min, max, unit, integer, description.");
    // Runs the same checks and warnings as a real run and discards the request. With no sample
    // rate at hand, the limits that depend on the rate are not tested.
    m.def(
        "_check_settings",
        [](std::optional<int> block, const py::kwargs& kw) { request_of(kw, block); },
        "block"_a = py::none());
    m.def("_track_array", &track_array, "y"_a, "sr"_a, "block"_a = py::none(),
          "mode"_a = "offline");
    m.def("_track_file", &track_file, "path"_a, "channel"_a = 0, "block"_a = py::none(),
          "mode"_a = "offline");

    // Having __len__ also gives the object a truth value: a Beats without pulses is false in an
    // if.
    py::class_<Beats>(m, "Beats", "Beats completed in one process() call.")
        .def_readonly("samples", &Beats::samples,
                      "Sample indices of the pulses, counted from the stream's start.")
        .def_readonly("seconds", &Beats::seconds, "The same as times in seconds.")
        .def("__len__", [](const Beats& b) { return b.samples.size(); })
        .def("__repr__", [](const Beats& b) {
            return "Beats(seconds=" + py::repr(b.seconds).cast<std::string>() + ")";
        });

    // __enter__ returns the same Python object, and __exit__ returns None, so an exception raised
    // inside the with block still propagates. The two array properties build a new copy on each
    // access, so an array kept by the caller does not change as more audio is processed.
    py::class_<Tracker>(m, "Tracker")
        .def(py::init<double, std::optional<int>, const py::kwargs&>(), "sample_rate"_a,
             "block"_a = py::none())
        .def("process", &Tracker::process, "samples"_a,
             "Feeds a 1-D float32/float64 array of any length; returns the Beats completed in it.")
        .def("reset", &Tracker::reset, "Starts again with a new unit of the same settings.")
        .def("close", &Tracker::close, "Frees the unit now; later calls raise RuntimeError.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Tracker& t, py::args) { t.close(); })
        .def_property_readonly("sample_rate",
                               [](const Tracker& t) { return t.live().sample_rate(); })
        .def_property_readonly("block", [](const Tracker& t) { return t.live().block_length(); })
        .def_property_readonly("samples_processed",
                               [](const Tracker& t) { return t.live().samples_processed(); })
        .def_property_readonly(
            "tempo", [](const Tracker& t) { return t.live().tempo_bpm(); },
            "Tempo of the latest decision in BPM (0 before the first).")
        .def_property_readonly(
            "strength", [](const Tracker& t) { return t.live().strength(); },
            "Strength of the latest decision (0 before the first).")
        .def_property_readonly(
            "tempo_curve", [](const Tracker& t) { return to_array(t.live().tempo_curve()); },
            "The curve of the latest decision, one value per resonator (zeros before).")
        .def_property_readonly(
            "tempi", [](const Tracker& t) { return to_array(t.live().tempi_bpm()); },
            "Tempo in BPM of every resonator, the x axis of tempo_curve.")
        .def_property_readonly(
            "settings", [](const Tracker& t) { return used_settings(t.live()); },
            "The configuration the unit reported it uses.");
}
