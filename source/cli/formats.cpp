// SPDX-License-Identifier: MIT
#include "cli/formats.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "cli/tempo_summary.h"

namespace pulsor::cli {
namespace {

// Turns a tracking result into text, CSV, label or JSON output, and writes tempo curves as CSV
// rows. format_result lists beats and format_tempo lists tempi; each builds one string, and their
// JSON shares the members made by json_tempo. Times pass through report_time or have the same
// offset added, so all lists stay on one time axis. JSON is laid out over several lines first, and
// json_line can then fold it into one.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, which may exceed the buffer. The
    // cap keeps the append within the 511 characters really stored: longer text is cut, and an
    // error, being negative, adds nothing.
    if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// The length of the well-formed UTF-8 sequence at s[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0 if there is none.
std::size_t utf8_length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only begin a two-byte form of a character that
    // fits in one byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // be a surrogate. ED A0 80, which would be U+D800, is refused this way.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
        // U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read: a sequence cut off by the end of the
    // string has none there.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// A JSON string. A byte that is not part of well-formed UTF-8 (a file name
// in another encoding) is written as the character of the same number,
// \u0080..\u00ff, so that the output stays valid JSON.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Room for a backslash, the letter u, four hexadecimal digits and the terminating zero.
    char buf[8];
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_length(s, i);
        // Tested before the general case, since both characters are also valid one-byte UTF-8 and
        // would otherwise be copied unescaped.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || n == 0) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(s, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// JSON has no NaN or infinity.
std::string json_number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    // Nine significant digits, not decimals: 12345.6789012 is written as 12345.6789.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// The JSON members shared by `track` and `tempo`: mode, tempo, sections, path.
std::string json_tempo(const TrackResult& r, const FormatOptions& o) {
    std::string out = "  \"mode\": " + json_string(r.mode) + ",\n";
    out += "  \"tempo_bpm\": " + json_number(median_tempo(r)) + ",\n  \"tempo_sections\": [";
    bool first = true;
    for (const TempoSection& t : tempo_sections(r)) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += "{\"start\": " + json_number(t.start_s + o.offset_s) + ", \"end\": " +
               json_number(t.end_s + o.offset_s) + ", \"tempo_bpm\": " + json_number(t.bpm) + "}";
    }
    // An empty list closes on the line it opened on; otherwise the bracket gets a line of its own.
    out += first ? "],\n" : "\n  ],\n";
    out += "  \"tempo_path\": [";
    first = true;
    for (const TempoStep& t : r.tempo_path) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += "{\"time\": " + json_number(report_time(r, t.sample, o.offset_s)) +
               ", \"tempo_index\": " + std::to_string(t.tempo_index) + ", \"tempo_bpm\": " + json_number(t.bpm) + "}";
    }
    // The text has to end in exactly a comma and a line feed: format_result appends its next
    // member straight after, and format_tempo, where this is the end of the object, cuts off those
    // two characters.
    out += first ? "],\n" : "\n  ],\n";
    return out;
}

// A single-precision setting at its own precision: the fewest digits that
// read back as the same float (0.8, not 0.800000012).
std::string json_float(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    // Whole numbers take this path because the loop below would give 300000 as 3e+05.
    if (v == std::trunc(v) && std::fabs(v) < 1e9f) {
        std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
        return buf;
    }
    // Tries one digit more each time until the text reads back as the same float. 0.8f stops at
    // one digit, and nine are enough for any finite float.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

}  // namespace

// Names match exactly, in lower case. An unknown name returns false and leaves format as it was.
bool parse_format(const std::string& name, Format& format) {
    if (name == "txt") format = Format::Text;
    else if (name == "csv") format = Format::Csv;
    else if (name == "json") format = Format::Json;
    else if (name == "labels") format = Format::Labels;
    else return false;
    return true;
}

const char* format_extension(Format format) {
    switch (format) {
        case Format::Text: return ".txt";
        case Format::Csv: return ".csv";
        case Format::Json: return ".json";
        case Format::Labels: return ".labels.txt";
    }
    // Reached only by a value outside the four enumerators.
    return ".txt";
}

// The offset may be negative, so the time can fall before zero; callers that list events filter
// with within_input.
double report_time(const TrackResult& r, int64_t sample, double offset_s) {
    return static_cast<double>(sample) / r.sample_rate + offset_s;
}

// Both ends are included. Callers pass the time with the offset already added: an event at 0.010 s
// with an offset of -0.020 s lands at -0.010 s and is dropped.
bool within_input(const TrackResult& r, double time_s) {
    return time_s >= 0.0 && time_s <= static_cast<double>(r.frames) / r.sample_rate;
}

std::string format_result(const TrackResult& r, const host::PulsorSettings& s,
                          const FormatOptions& o) {
    std::string out;
    // The one rule for which events appear, shared by all four formats so that they list the same
    // beats for the same options.
    auto listed = [&](const BeatEvent& e) {
        return (e.pulse || o.all_events) && within_input(r, report_time(r, e.sample, o.offset_s));
    };
    switch (o.format) {
        case Format::Text:
            for (const BeatEvent& e : r.events)
                // With --all-events, an event that made no pulse is marked "-".
                if (listed(e))
                    appendf(out, e.pulse ? "%.6f\n" : "%.6f -\n", report_time(r, e.sample, o.offset_s));
            break;
        case Format::Csv:
            out += o.all_events ? "time_s,tempo_bpm,strength,pulse\n" : "time_s,tempo_bpm,strength\n";
            for (const BeatEvent& e : r.events) {
                if (!listed(e)) continue;
                appendf(out, "%.6f,%.3f,%.6g", report_time(r, e.sample, o.offset_s), e.bpm, e.strength);
                if (o.all_events) appendf(out, ",%d", e.pulse ? 1 : 0);
                out += '\n';
            }
            break;
        case Format::Labels: {
            // Point labels (start = end), tab separated, as audio editors import
            // them. Pulses are numbered; events below the threshold are marked "-".
            int n = 0;
            for (const BeatEvent& e : r.events) {
                if (!listed(e)) continue;
                const double t = report_time(r, e.sample, o.offset_s);
                // The counter moves only for pulses that are listed, so the numbers run from 1
                // without gaps even when earlier events were filtered out.
                if (e.pulse) appendf(out, "%.6f\t%.6f\t%d\n", t, t, ++n);
                else appendf(out, "%.6f\t%.6f\t-\n", t, t);
            }
            break;
        }
        case Format::Json: {
            const EffectiveSettings& u = r.used;
            out += "{\n  \"input\": " + json_string(o.input_name) + ",\n";
            // The numbers go in as strings so that a value that is not finite becomes null. The
            // temporary strings live until the call ends, which keeps their c_str pointers valid.
            appendf(out, "  \"sample_rate\": %s,\n  \"duration_s\": %s,\n  \"block_length\": %d,\n",
                    json_number(r.sample_rate).c_str(),
                    json_number(static_cast<double>(r.frames) / r.sample_rate).c_str(), r.block_length);
            out += "  \"offset_s\": " + json_number(o.offset_s) + ",\n";
            out += json_tempo(r, o);
            out += "  \"requested\": {\"threshold\": " + json_float(s.threshold) +
                   ", \"phase_lock\": " + json_float(s.phase_lock) +
                   ", \"tempo_lock\": " + json_float(s.tempo_lock) +
                   ", \"tempo_window\": " + json_float(s.tempo_window) +
                   ", \"min_bpm\": " + json_float(s.min_bpm) +
                   ", \"max_bpm\": " + json_float(s.max_bpm) +
                   ", \"resonators\": " + json_float(s.resonators) +
                   ", \"bands\": " + json_float(s.bands) +
                   ", \"half_life_ms\": " + json_float(s.half_life_ms) +
                   ", \"frame\": " + json_float(s.frame) + ", \"hop\": " + json_float(s.hop) +
                   ", \"window\": " + json_float(s.window) + "},\n";
            // Hop and window come from the result's own settings, the other values from the unit's
            // report. The whole text goes through appendf in one call, so anything added here must
            // stay within its 511 characters.
            appendf(out,
                    "  \"used\": {\"min_bpm\": %d, \"max_bpm\": %d, \"resonators\": %d, \"bands\": %d, "
                    "\"half_life_ms\": %d, \"frame\": %d, \"hop\": %d, \"window\": %d, "
                    "\"frames_per_decision\": %d},\n",
                    r.report.min_bpm, r.report.max_bpm, r.report.resonators, r.report.bands,
                    r.report.half_life_ms, r.report.fft_size, u.hop, u.window, r.report.frame_rate);
            out += "  \"tempi_bpm\": [";
            for (std::size_t i = 0; i < r.tempi_bpm.size(); ++i)
                out += (i ? ", " : "") + json_number(r.tempi_bpm[i]);
            out += "],\n  \"beats\": [";
            bool first = true;
            for (const BeatEvent& e : r.events) {
                if (!listed(e)) continue;
                out += first ? "\n    " : ",\n    ";
                first = false;
                out += "{\"time\": " + json_number(report_time(r, e.sample, o.offset_s)) +
                       ", \"tempo_bpm\": " + json_number(e.bpm) +
                       ", \"strength\": " + json_number(e.strength);
                if (o.all_events) out += std::string(", \"pulse\": ") + (e.pulse ? "true" : "false");
                out += "}";
            }
            out += first ? "],\n" : "\n  ],\n";
            out += "  \"decisions\": [";
            first = true;
            // Decisions are held to the input's time range like beats, but have no pulse flag to
            // filter on.
            for (const Decision& d : r.decisions) {
                if (!within_input(r, report_time(r, d.sample, o.offset_s))) continue;
                out += first ? "\n    " : ",\n    ";
                first = false;
                out += "{\"time\": " + json_number(report_time(r, d.sample, o.offset_s)) +
                       ", \"tempo_index\": " + std::to_string(d.tempo_index) +
                       ", \"tempo_bpm\": " + json_number(d.bpm) + "}";
            }
            // The last member, so no comma follows the bracket, and the object is closed here.
            out += first ? "]\n}\n" : "\n  ]\n}\n";
            break;
        }
    }
    return out;
}

std::string format_tempo(const TrackResult& r, const FormatOptions& o) {
    std::string out;
    const std::vector<TempoSection> sections = tempo_sections(r);
    switch (o.format) {
        case Format::Text:
        // Without sections the output stays empty. A single section prints only the overall tempo,
        // since its own line would add little.
        case Format::Labels:
            // The tempo, then each section's when there are several.
            if (!sections.empty()) appendf(out, "%.2f\n", median_tempo(r));
            if (sections.size() > 1)
                for (const TempoSection& t : sections)
                    appendf(out, "%.3f\t%.3f\t%.2f\n", t.start_s + o.offset_s, t.end_s + o.offset_s, t.bpm);
            break;
        case Format::Csv:
            out += "kind,start_s,end_s,tempo_bpm\n";
            if (!sections.empty())
                appendf(out, "file,%.6f,%.6f,%.3f\n", o.offset_s, sections.back().end_s + o.offset_s,
                        median_tempo(r));
            for (const TempoSection& t : sections)
                appendf(out, "section,%.6f,%.6f,%.3f\n", t.start_s + o.offset_s, t.end_s + o.offset_s, t.bpm);
            // A step has only a start, so each row ends where the next step begins. With steps at
            // 0 and 20 s in a 40 s input, the rows cover 0 to 20 and 20 to 40; the last one takes
            // its end from the input's length.
            for (std::size_t k = 0; k < r.tempo_path.size(); ++k) {
                const double end = k + 1 < r.tempo_path.size()
                                       ? report_time(r, r.tempo_path[k + 1].sample, o.offset_s)
                                       : static_cast<double>(r.frames) / r.sample_rate + o.offset_s;
                appendf(out, "path,%.6f,%.6f,%.3f\n", report_time(r, r.tempo_path[k].sample, o.offset_s), end,
                        r.tempo_path[k].bpm);
            }
            break;
        case Format::Json:
            out += "{\n  \"input\": " + json_string(o.input_name) + ",\n";
            out += "  \"duration_s\": " + json_number(static_cast<double>(r.frames) / r.sample_rate) + ",\n";
            out += "  \"offset_s\": " + json_number(o.offset_s) + ",\n";
            out += json_tempo(r, o);
            out.resize(out.size() - 2);  // the last member's comma
            out += "\n}\n";
            break;
    }
    return out;
}

// Drops each line feed together with the indentation after it. This cannot damage a value, because
// json_string escapes line feeds inside strings, so a raw one is always layout. An object with a
// and b on lines of their own becomes {"a": 1,"b": 2} and one closing line feed.
std::string json_line(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\n') {
            out += json[i];
            continue;
        }
        while (i + 1 < json.size() && json[i + 1] == ' ') ++i;
    }
    return out + "\n";
}

// Names one column per tempo after the time column. It has to be written once, before the first
// row.
bool TempoCurveWriter::header(const std::vector<double>& tempi_bpm) {
    std::fputs("time_s", file_);
    for (double bpm : tempi_bpm) std::fprintf(file_, ",%.3f", bpm);
    return std::fputc('\n', file_) != EOF;
}

// The count has to equal the number of tempi given to header, in the same order, or values end up
// under the wrong tempo.
bool TempoCurveWriter::row(double time_s, const float* curve, int count) {
    std::fprintf(file_, "%.6f", time_s);
    for (int i = 0; i < count; ++i) std::fprintf(file_, ",%.6g", static_cast<double>(curve[i]));
    return std::fputc('\n', file_) != EOF;
}

}  // namespace pulsor::cli
