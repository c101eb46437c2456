// SPDX-License-Identifier: MIT
#include "cli/plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "cli/formats.h"
#include "cli/output_file.h"

namespace pulsor::cli {
namespace {

// Draws one analysed track as a PNG or SVG picture: the tempo curve as a colour image, the chosen
// tempo as a line over it, beats as ticks above. While the track is analysed, CurveHistory::add
// collects a thinned set of curves; write_plot then paints them back to front, mapping time to x
// and resonator index to y with two shared lambdas. Drawing errors are gathered from the surface's
// status at the end, and the drawing library's caches are released after each picture.
constexpr double kWidth = 1200, kHeight = 600;
constexpr double kLeft = 70, kRight = 20, kTop = 40, kBottom = 50;

// A dark-to-bright colour ramp (black, purple, orange, pale yellow) that
// stays readable in grey scale.
void ramp(double v, unsigned char rgb[3]) {
    static const double stops[5][3] = {
        {0.00, 0.00, 0.02}, {0.32, 0.07, 0.47}, {0.72, 0.21, 0.34}, {0.98, 0.56, 0.04}, {0.99, 1.00, 0.75}};
    // Written as a negation so that NaN also becomes 0.
    if (!(v >= 0)) v = 0;
    if (v > 1) v = 1;
    const double x = v * 4;
    // The cap matters at v = 1, where x is 4: k stays 3 and f becomes 1, which gives the last stop
    // without reading past it. For v = 0.375, x is 1.5, halfway between stops 1 and 2.
    const int k = std::min(3, static_cast<int>(x));
    const double f = x - k;
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<unsigned char>(255 * (stops[k][c] + f * (stops[k + 1][c] - stops[k][c])));
}

// Fractional resonator index of a tempo, by interpolation in log tempo.
double index_of_bpm(const std::vector<double>& tempi, double bpm) {
    if (tempi.size() < 2) return 0;
    // Needs tempi in ascending order. With 60 and 120, a bpm of 84.85 gives about 0.5, the middle
    // in log tempo. A bpm below the first tempo would give a negative index; write_plot skips
    // those.
    for (std::size_t i = 1; i < tempi.size(); ++i)
        if (bpm <= tempi[i]) {
            const double a = std::log(tempi[i - 1]), b = std::log(tempi[i]);
            return static_cast<double>(i - 1) + (std::log(bpm) - a) / (b - a);
        }
    return static_cast<double>(tempi.size() - 1);
}

// Rounds the raw step up to 1, 2, 5 or 10 times a power of ten, so there are about target_ticks
// steps or fewer: a span of 180 with 10 ticks has raw 18 and mag 10, and gives 20. The span must
// be above zero for the logarithm.
double nice_step(double span, int target_ticks) {
    const double raw = span / target_ticks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

}  // namespace

// Keeps memory bounded for any track length by storing one call in stride_. When twice
// max_columns_ are stored, every second one is dropped and the stride doubles. With a maximum of 4
// and stride 1, calls 0 to 7 shrink to 0, 2, 4, 6 and call 8 is the next one kept, so the spacing
// stays even.
void CurveHistory::add(int64_t sample, const float* curve, int count) {
    if (seen_++ % stride_ != 0) return;
    samples_.push_back(sample);
    curves_.emplace_back(curve, curve + count);
    if (curves_.size() >= 2 * max_columns_) {
        std::size_t keep = 0;
        for (std::size_t i = 0; i < curves_.size(); i += 2, ++keep) {
            if (keep == i) continue;  // a vector moved onto itself would be emptied
            samples_[keep] = samples_[i];
            curves_[keep] = std::move(curves_[i]);
        }
        samples_.resize(keep);
        curves_.resize(keep);
        stride_ *= 2;
    }
}

bool plot_is_svg(const std::string& path) {
    return has_extension(path, ".svg");
}

bool write_plot(const std::string& path, const std::string& format_path, const std::string& title,
                const TrackResult& r, const CurveHistory& h, double offset_s, std::string& error) {
    // The format follows format_path, not the path written to, so the two names may differ.
    const bool svg = plot_is_svg(format_path);
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create(path.c_str(), kWidth, kHeight)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth),
                                         static_cast<int>(kHeight));
    cairo_t* cr = cairo_create(surface);
    const double pw = kWidth - kLeft - kRight, ph = kHeight - kTop - kBottom;
    // The floor of 1 ms keeps x_of and nice_step from dividing by, or taking the logarithm of,
    // zero for an empty input.
    const double duration = std::max(static_cast<double>(r.frames) / r.sample_rate, 1e-3);
    const int rows = static_cast<int>(r.tempi_bpm.size());
    auto x_of = [&](double t) { return kLeft + pw * t / duration; };
    // Half a row is added so that a whole index falls on the middle of its image row; index 0 is
    // at the bottom.
    auto y_of = [&](double index) { return kTop + ph - ph * (index + 0.5) / std::max(rows, 1); };

    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    // The curve: one image column per kept decision, one row per resonator,
    // stretched over the plot area; each column lasts until the next one.
    const int cols = static_cast<int>(h.curves().size());
    if (cols > 0 && rows > 0) {
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cols, rows);
        unsigned char* data = cairo_image_surface_get_data(img);
        const int stride = cairo_image_surface_get_stride(img);
        // Cairo wants a flush before its pixels are touched directly and a mark_dirty afterwards,
        // or it may draw stale contents.
        cairo_surface_flush(img);
        for (int c = 0; c < cols; ++c)
            for (int i = 0; i < rows; ++i) {
                unsigned char rgb[3];
                const std::vector<float>& curve = h.curves()[static_cast<std::size_t>(c)];
                // A curve shorter than the tempo list is filled up with the darkest colour.
                ramp(static_cast<std::size_t>(i) < curve.size() ? curve[static_cast<std::size_t>(i)] : 0.0f, rgb);
                // Image rows run downwards, so the index is flipped to match y_of.
                unsigned char* px = data + (rows - 1 - i) * stride + 4 * c;
                // RGB24 is a 32-bit word per pixel, which on a little-endian machine starts with
                // blue.
                px[0] = rgb[2];
                px[1] = rgb[1];
                px[2] = rgb[0];
                px[3] = 255;
            }
        cairo_surface_mark_dirty(img);
        // Drawn at the reported times, like the ticks; the part an offset
        // moves outside the input is clipped away.
        const double t0 = static_cast<double>(h.samples().front()) / r.sample_rate + offset_s;
        const double t1 = duration + offset_s;
        cairo_save(cr);
        cairo_rectangle(cr, kLeft, kTop, pw, ph);
        cairo_clip(cr);
        cairo_translate(cr, x_of(t0), kTop);
        // After this, one unit is one image pixel, so the whole image spans t0 to t1 with columns
        // of equal width.
        cairo_scale(cr, (x_of(t1) - x_of(t0)) / cols, ph / rows);
        cairo_set_source_surface(cr, img, 0, 0);
        // Nearest keeps each cell a sharp block; the default filter would blur neighbouring
        // columns and rows.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(img);
    }

    // The chosen tempo path, as a line that steps where the tempo changes.
    if (!r.tempo_path.empty()) {
        cairo_save(cr);
        cairo_rectangle(cr, kLeft, kTop, pw, ph);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0.2, 0.9, 1.0);
        cairo_set_line_width(cr, 1.5);
        const auto& p = r.tempo_path;
        auto x_of_step = [&](const TempoStep& k) { return x_of(report_time(r, k.sample, offset_s)); };
        cairo_move_to(cr, x_of_step(p[0]), y_of(p[0].tempo_index));
        for (std::size_t k = 1; k < p.size(); ++k) {
            // Two points per change: along at the old tempo up to x, then straight up or down to
            // the new one.
            const double x = x_of_step(p[k]);
            cairo_line_to(cr, x, y_of(p[k - 1].tempo_index));
            cairo_line_to(cr, x, y_of(p[k].tempo_index));
        }
        // Carries the last tempo on to the end of the input.
        cairo_line_to(cr, x_of(duration + offset_s), y_of(p.back().tempo_index));
        cairo_stroke(cr);
        cairo_restore(cr);
    }

    // Beats: ticks in a strip above the plot, at their reported times.
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    cairo_set_line_width(cr, 1.0);
    std::size_t ticks = 0;
    for (const BeatEvent& e : r.events) {
        const double t = report_time(r, e.sample, offset_s);
        // Skipped events are not counted either, so the number in the title equals the ticks
        // drawn.
        if (!e.pulse || !within_input(r, t)) continue;
        cairo_move_to(cr, x_of(t), kTop - 12);
        cairo_line_to(cr, x_of(t), kTop - 2);
        ++ticks;
    }
    cairo_stroke(cr);

    // Frame, axes and labels.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, kLeft, kTop, pw, ph);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    char label[64];
    const double tstep = nice_step(duration, 10);
    // The small margin keeps a last tick at the very end when repeated adding has drifted slightly
    // above the duration.
    for (double t = 0; t <= duration + 1e-9; t += tstep) {
        cairo_move_to(cr, x_of(t), kTop + ph);
        cairo_line_to(cr, x_of(t), kTop + ph + 5);
        cairo_stroke(cr);
        std::snprintf(label, sizeof label, "%g", t);
        cairo_move_to(cr, x_of(t) - 8, kTop + ph + 18);
        cairo_show_text(cr, label);
    }
    cairo_move_to(cr, kLeft + pw / 2 - 30, kHeight - 10);
    cairo_show_text(cr, "time (s)");
    if (rows > 1) {
        for (double bpm : {20, 30, 40, 50, 60, 80, 100, 120, 140, 160, 180, 200, 240, 300}) {
            // Outside the resonators' range index_of_bpm would extrapolate or clamp, and the label
            // would sit at a wrong height.
            if (bpm < r.tempi_bpm.front() || bpm > r.tempi_bpm.back()) continue;
            const double y = y_of(index_of_bpm(r.tempi_bpm, bpm));
            cairo_move_to(cr, kLeft - 5, y);
            cairo_line_to(cr, kLeft, y);
            cairo_stroke(cr);
            std::snprintf(label, sizeof label, "%g", bpm);
            cairo_move_to(cr, kLeft - 32, y + 4);
            cairo_show_text(cr, label);
        }
    }
    cairo_save(cr);
    cairo_move_to(cr, 16, kTop + ph / 2 + 30);
    cairo_rotate(cr, -M_PI / 2);
    cairo_show_text(cr, "tempo (BPM)");
    cairo_restore(cr);
    cairo_set_font_size(cr, 13);
    cairo_move_to(cr, kLeft, 18);
    std::snprintf(label, sizeof label, "   %zu beats; line: chosen tempo; colour: tempo curve",
                  ticks);
    cairo_show_text(cr, (title + label).c_str());

    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_status(surface);
    // Must come before the finish below, after which the image can no longer be used.
    if (status == CAIRO_STATUS_SUCCESS && !svg) status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_finish(surface);
    // An SVG is completed only by the finish, so a failed write can first show up here.
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // The text drawing loads font tables that cairo and fontconfig keep for
    // the life of the process; one picture is drawn per input, so give them
    // back now (the next picture loads them again).
    cairo_debug_reset_static_data();
    FcFini();
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot draw the plot: ") + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace pulsor::cli
