// SPDX-License-Identifier: MIT
#include "cli/console_capture.h"

#include <sys/types.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "cli/output_file.h"

namespace pulsor::cli {

namespace {

// The capture that takes this thread's prints, null when none does.
thread_local ConsoleCapture* t_active = nullptr;

}  // namespace

// The C library lets a program set its standard streams like any variable;
// the unit's printf, puts and putchar then write into the router. It is
// unbuffered, so each write reaches it on the thread that printed, under the
// stream's lock, as soon as it is printed: one write per printf call, two
// per puts. The real standard output stays open and unchanged behind it.
struct ConsoleRouter {
    static bool install() {
        static const bool installed = [] {
            FILE* real = stdout;
            std::fflush(real);
            cookie_io_functions_t io{};
            io.write = &ConsoleRouter::write;
            FILE* router = fopencookie(real, "w", io);
            if (router == nullptr) return false;
            if (setvbuf(router, nullptr, _IONBF, 0) != 0) {
                std::fclose(router);
                return false;
            }
            // For the rest of the process. Units print only inside a
            // capture, so after this; the real stream's lock keeps a print
            // of other code that is in progress whole on the real stream.
            flockfile(real);
            stdout = router;
            funlockfile(real);
            return true;
        }();
        return installed;
    }

    static ssize_t write(void* real, const char* data, size_t size) {
        if (ConsoleCapture* capture = t_active) {
            capture->take(data, size);
            return static_cast<ssize_t>(size);
        }
        auto* out = static_cast<FILE*>(real);
        const bool all = std::fwrite(data, 1, size, out) == size;
        return std::fflush(out) == 0 && all ? static_cast<ssize_t>(size) : -1;
    }
};

ConsoleCapture::ConsoleCapture(int echo_fd) : echo_fd_(echo_fd) {
    if (!ConsoleRouter::install()) return;
    outer_ = t_active;
    t_active = this;
    ok_ = true;
}

ConsoleCapture::~ConsoleCapture() {
    if (ok_) t_active = outer_;
}

void ConsoleCapture::take(const char* data, size_t size) {
    pending_.append(data, size);
    if (std::memchr(data, '\n', size) != nullptr) has_lines_ = true;
    if (echo_fd_ >= 0) write_all(echo_fd_, std::string(data, size));
}

std::vector<std::string> ConsoleCapture::lines() {
    std::vector<std::string> out;
    if (!ok_) return out;
    has_lines_ = false;
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(pending_.substr(start, nl - start));
    pending_.erase(0, start);
    return out;
}

namespace {

// Reads the unit's lines as printf wrote them: words and numbers apart by
// whitespace, a number an optional minus sign and digits with at most one
// point (%d, %f). Such a number gives what sscanf gives (both round
// correctly); a line in any other shape fails here and goes to sscanf.
class PlainLine {
public:
    explicit PlainLine(const std::string& line) : p_(line.data()), end_(line.data() + line.size()) {}

    bool word(std::string_view w) {
        skip_space();
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0)
            return false;
        p_ += w.size();
        return ends_token();
    }
    template <typename T>
    bool number(T& value) {
        skip_space();
        const char* q = p_ + (p_ < end_ && *p_ == '-' ? 1 : 0);
        const char* digits = q;
        while (q < end_ && *q >= '0' && *q <= '9') ++q;
        if (q == digits) return false;
        if (std::is_floating_point_v<T> && q < end_ && *q == '.')
            for (++q; q < end_ && *q >= '0' && *q <= '9';) ++q;
        const std::from_chars_result r = std::from_chars(p_, q, value);
        if (r.ec != std::errc() || r.ptr != q) return false;
        p_ = q;
        return ends_token();
    }

private:
    void skip_space() {
        while (p_ < end_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    }
    bool ends_token() const { return p_ == end_ || std::isspace(static_cast<unsigned char>(*p_)); }
    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<BeatLine> parse_beat_line(const std::string& line) {
    // The format starts with a letter: sscanf fails at once on another start.
    if (line.compare(0, 5, "beat!") != 0) return std::nullopt;
    BeatLine b;
    PlainLine in(line);
    if (in.word("beat!") && in.number(b.pulse) && in.number(b.strength) && in.number(b.threshold))
        return b;
    if (std::sscanf(line.c_str(), "beat! %d %lf %lf", &b.pulse, &b.strength, &b.threshold) != 3)
        return std::nullopt;
    return b;
}

std::optional<TempoLine> parse_tempo_line(const std::string& line) {
    if (line.compare(0, 13, "absTempoIndex") != 0) return std::nullopt;
    TempoLine t;
    PlainLine in(line);
    if (in.word("absTempoIndex") && in.number(t.index) && in.word("TempoInd1") &&
        in.number(t.window_first) && in.word("TempoInd2") && in.number(t.window_last) &&
        in.word("Tempo") && in.number(t.bpm))
        return t;
    if (std::sscanf(line.c_str(), "absTempoIndex %d TempoInd1 %d TempoInd2 %d Tempo %lf", &t.index,
                    &t.window_first, &t.window_last, &t.bpm) != 4)
        return std::nullopt;
    return t;
}

bool UnitReport::complete() const {
    return resonators >= 0 && min_bpm >= 0 && max_bpm >= 0 && bands >= 0 && half_life_ms >= 0 &&
           fft_size >= 0 && frame_rate >= 0;
}

bool parse_report_line(const std::string& line, UnitReport& r) {
    int v = 0;
    // The resonator count is printed three times: first as requested, then
    // twice as built; the last one seen is the count in use.
    if (std::sscanf(line.c_str(), " Number of resonators = %d", &v) == 1) r.resonators = v;
    else if (std::sscanf(line.c_str(), " Minimum Tempo = %d", &v) == 1) r.min_bpm = v;
    else if (std::sscanf(line.c_str(), " Maximum Tempo = %d", &v) == 1) r.max_bpm = v;
    else if (std::sscanf(line.c_str(), " Number of channels = %d", &v) == 1) r.bands = v;
    else if (std::sscanf(line.c_str(), " Echoic memory = %d", &v) == 1) r.half_life_ms = v;
    else if (std::sscanf(line.c_str(), " FFT size = %d", &v) == 1) r.fft_size = v;
    else if (std::sscanf(line.c_str(), " Frame rate = %d", &v) == 1) r.frame_rate = v;
    else return false;
    return true;
}

}  // namespace pulsor::cli
