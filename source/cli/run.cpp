// SPDX-License-Identifier: MIT
#include "cli/run.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "cli/audio_in.h"
#include "cli/click.h"
#include "cli/formats.h"
#include "cli/offline/offline.h"
#include "cli/output_file.h"
#include "cli/plot.h"
#include "cli/tracker.h"

namespace pulsor::cli {
namespace {

// Turns a parsed command line into finished output files. plan_jobs works out one Job per input
// and rejects paths that collide or would overwrite an input, creating nothing until the checks
// have passed. run_job then analyses one input, writing the tempo curve while the tracker runs and
// the other outputs afterwards, all under temporary names that are committed together at the end.
// run_batch forks a child per job, each calling run_job, collects results meant for standard
// output through numbered files, and prints them in input order.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The input's file name without its last extension ("stdin" for "-").
std::string stem(const std::string& path) {
    if (path == "-") return "stdin";
    std::string b = base_name(path);
    const std::size_t dot = b.rfind('.');
    // A dot in first place is part of the name, so ".wav" stays whole, while "a.tar.gz" loses just
    // ".gz" and becomes "a.tar".
    if (dot != std::string::npos && dot > 0) b.resize(dot);
    return b;
}

std::string substitute_name(const std::string& pattern, const std::string& input) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // With input "/m/a.wav" the pattern "p-%n.png" gives "p-a.png". A "%" at the end or before
        // another character is copied as it stands, so "%%n" gives "%a".
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'n') {
            out += stem(input);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// A name for the file a path points at that does not depend on how the path
// is spelled: the real path of its folder plus its own name.
std::string file_key(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The slash stays in the folder part so that "/a.wav" resolves "/" and not an empty string.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char buf[PATH_MAX];
    // A folder that cannot be resolved, such as an output folder not created yet, leaves the path
    // as spelled for its key.
    if (!realpath(dir.c_str(), buf)) return path;
    // In folder /m both "a.wav" and "./a.wav" give "/m/a.wav". A link in the last part is not
    // followed here; is_same_file looks at that separately.
    return std::string(buf) + "/" + base_name(path);
}

// The device and inode of the file a path names (through links), or of
// standard input for "-"; false when there is no such file yet.
bool file_identity(const std::string& path, dev_t& dev, ino_t& ino) {
    struct stat st {};
    if ((path == "-" ? fstat(0, &st) : stat(path.c_str(), &st)) != 0) return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

// Whether writing `output` would replace or write into `input`: the same
// spelling once resolved, or the same file reached through a link (symbolic
// or hard).
bool is_same_file(const std::string& output, const std::string& input) {
    if (output == "-") return false;
    if (file_key(output) == file_key(input)) return true;
    char real[PATH_MAX];
    // Copied into a string because the next realpath call reuses the buffer. An output that does
    // not exist yet keeps its own spelling.
    const std::string resolved = realpath(output.c_str(), real) ? std::string(real) : output;
    if (input != "-" && realpath(input.c_str(), real) && resolved == real) return true;
    dev_t od = 0, id = 0;
    ino_t oi = 0, ii = 0;
    // An inode number is unique only within its device, so both must match. This catches hard
    // links, and also "-" when standard input is redirected from the output file.
    return file_identity(output, od, oi) && file_identity(input, id, ii) && od == id && oi == ii;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void error_line(const std::string& text) {
    const std::string line = "pulsor: " + text + "\n";
    write_all(2, line);
}

void ProgressBar::update(double fraction) {
    if (!enabled_) return;
    // Truncated, not rounded: 0.999 shows 99%, and 100% appears only once the fraction reaches 1.
    const int percent = static_cast<int>(fraction * 100);
    // Redraws only when the whole percentage changes, so frequent calls cost few writes. As shown_
    // starts at -1, a first call with 0 still draws.
    if (percent == shown_) return;
    shown_ = percent;
    char bar[41];
    const int filled = percent * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = '\0';
    char line[512];
    // The carriage return redraws over the previous bar. The label is cut to 40 bytes, which keeps
    // the line well inside the buffer.
    std::snprintf(line, sizeof line, "\r%.40s [%s] %3d%%", label_.c_str(), bar, percent);
    write_all(2, line);
}

void ProgressBar::finish() {
    if (!enabled_ || shown_ < 0) return;
    // Returns to the line start and erases to its end. Resetting shown_ makes a second finish,
    // such as the destructor's, write nothing, and lets a later update draw the bar again.
    write_all(2, "\r\033[K");
    shown_ = -1;
}

bool plan_jobs(const Options& o, std::vector<Job>& jobs, std::string& error) {
    jobs.clear();
    if (o.inputs.empty()) {
        error = "no input files (try: pulsor --help)";
        return false;
    }
    const bool several = o.inputs.size() > 1;
    // A trailing slash asks for a folder even if none exists yet; it is created at the end of this
    // function. A single input may use a folder too.
    const bool to_dir = !o.output.empty() && o.output != "-" && (is_directory(o.output) || o.output.back() == '/');
    if (several && !o.output.empty() && !to_dir) {
        error = o.output + ": with several inputs -o takes a folder (an existing one, or a path ending in /)";
        return false;
    }
    // Several tables or label lists on one stream could not be told apart.
    if (several && o.output.empty() &&
        (o.format.format == Format::Csv || o.format.format == Format::Labels)) {
        error = std::string("several inputs in the ") + (o.format.format == Format::Csv ? "csv" : "labels") +
                " format need -o DIR (one file each); on standard output use txt or json (JSON Lines)";
        return false;
    }
    if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1) {
        error = "standard input (-) can be read only once";
        return false;
    }
    if (!o.click.empty())
        for (const std::string& input : o.inputs)
            if (is_stream_input(input)) {
                error = (input == "-" ? std::string("standard input") : input) +
                        ": --click reads the input a second time, which a stream does not allow; save it to a file first";
                return false;
            }
    // Without "%n" the pattern would give the same path for every input.
    for (const std::string* pattern : {&o.tempo_curve, &o.plot, &o.click})
        if (several && !pattern->empty() && pattern->find("%n") == std::string::npos) {
            error = *pattern + ": with several inputs this path needs %n (the input's name)";
            return false;
        }
    // Every output file belongs to one input, and none may be an input.
    std::map<std::string, std::string> owner;  // file key -> input that writes it
    for (const std::string& input : o.inputs) {
        Job job;
        job.input = input;
        if (to_dir) {
            std::string dir = o.output;
            if (dir.back() != '/') dir += '/';
            job.result_path = dir + stem(input) + format_extension(o.format.format);
        } else {
            job.result_path = o.output;
        }
        if (!o.tempo_curve.empty()) job.curve_path = substitute_name(o.tempo_curve, input);
        if (!o.plot.empty()) job.plot_path = substitute_name(o.plot, input);
        if (!o.click.empty()) job.click_path = substitute_name(o.click, input);
        for (const std::string* p : {&job.result_path, &job.curve_path, &job.plot_path, &job.click_path}) {
            if (p->empty()) continue;
            // Compared with all inputs, not just this job's own, since one job's output could
            // overwrite an input that another job has still to read.
            for (const std::string& in : o.inputs)
                if (is_same_file(*p, in)) {
                    error = *p + ": is the input " + in + "; it would be overwritten";
                    return false;
                }
            // emplace keeps the first owner when the key is already there. Inputs x/a.wav and
            // y/a.wav with -o out/ both want the same name in out/, so the second is refused. Two
            // outputs of one input sharing a path are caught the same way.
            auto [it, fresh] = owner.emplace(file_key(*p), input);
            if (!fresh) {
                error = *p + ": written for both " + it->second + " and " + input;
                return false;
            }
        }
        jobs.push_back(job);
    }
    // Only a command line that can work creates anything.
    if (to_dir && !is_directory(o.output) && mkdir(o.output.c_str(), 0777) != 0) {
        // mkdir makes one level only, so the folder's parent must already exist.
        error = o.output + ": cannot create the output folder: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool run_job(const Job& job, const Options& o, const std::string& bundle, bool progress,
             std::string& result_text, std::string& error) {
    std::string why;
    // Opened before any output is reserved, so an unreadable input fails without creating
    // temporaries.
    std::unique_ptr<SampleSource> source = open_sound_file(job.input, o.channel, why);
    if (!source) {
        error = job.input + ": " + why;
        return false;
    }

    // Every output is written under a temporary name first.
    PendingOutputs pending;
    auto reserve = [&](const std::string& path, std::string& temp) {
        // An empty path is an output nobody asked for: it counts as success and leaves the
        // temporary name empty, which the later steps test before writing.
        if (path.empty()) return true;
        temp = pending.reserve(path, why);
        if (temp.empty()) error = path + ": " + why;
        return !temp.empty();
    };
    std::string result_temp, curve_temp, plot_temp, click_temp;
    if (!reserve(job.result_path, result_temp) || !reserve(job.curve_path, curve_temp) ||
        !reserve(job.plot_path, plot_temp) || !reserve(job.click_path, click_temp))
        return false;

    std::FILE* curve_file = nullptr;
    if (!curve_temp.empty() && !(curve_file = std::fopen(curve_temp.c_str(), "w"))) {
        error = job.curve_path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    TempoCurveWriter curve_writer(curve_file);
    CurveHistory history;
    bool curve_header_done = false;
    std::string curve_error;  // set when writing the tempo curve failed

    TrackConfig config;
    config.settings = o.settings;
    config.block_length = o.block_length;
    config.bundle_path = bundle;
    config.verbose = o.verbose;
    ProgressBar bar(progress, base_name(job.input));
    // The callback holds a reference to bar, so bar must outlive every copy of config, including
    // the one in offline_config.
    if (progress) config.progress = [&bar](double f) { bar.update(f); };

    TrackResult result;
    // Rows are written as they come, before the input's true length is
    // known (a stream may end early): rows that may lie past the end keep
    // their place in the file, and the file is cut before the first that did.
    std::deque<std::pair<double, long>> tail_rows;  // time, file offset
    const CurveSink sink = [&](const Decision& d, const float* curve, int count, std::string& err) {
            // Comes before the curve file test because a plot may be wanted without a tempo curve.
            if (!job.plot_path.empty()) history.add(d.sample, curve, count);
            if (!curve_file) return true;
            bool ok = true;
            if (!curve_header_done) {
                curve_header_done = true;
                // Written on the first decision and not at opening, because the column tempi come
                // from result, which the tracker fills in.
                ok = curve_writer.header(result.tempi_bpm);
            }
            const double t = report_time(result, d.sample, o.format.offset_s);
            const double read_s = static_cast<double>(result.frames) / result.sample_rate;
            while (!tail_rows.empty() && tail_rows.front().first <= read_s) tail_rows.pop_front();
            // ftell runs before the row is written, so it gives the row's start. With 10 s read, a
            // row at 10.2 s is remembered, then dropped from the front once the frames read reach
            // 10.2 s.
            if (t > read_s) tail_rows.emplace_back(t, std::ftell(curve_file));
            // The offset can move a time below zero; such rows are left out of the file.
            if (t >= 0) ok = ok && curve_writer.row(t, curve, count);
            // The reason is also kept in curve_error, so the final message names the curve file
            // and not the input.
            if (!ok) err = curve_error = job.curve_path + ": cannot write: " + std::strerror(errno);
            return ok;
    };
    OfflineConfig offline_config;
    offline_config.track = config;
    const bool tracked = o.live ? track(*source, config, result, sink, why)
                                : track_offline(*source, offline_config, result, sink, why);
    // Clears the bar before any warning or error is printed on the same terminal line.
    bar.finish();
    if (curve_file) {
        // A run that made no decision still gets a header.
        if (tracked && !curve_header_done) curve_writer.header(result.tempi_bpm);
        bool cut = true;
        for (const auto& [t, at] : tail_rows)
            if (!within_input(result, t)) {
                // The flush must come first, or rows still in the buffer would be written after
                // the cut. Rows are in time order, so cutting at the first one past the end
                // removes the later ones too. A negative offset means ftell failed and counts as a
                // write error.
                cut = std::fflush(curve_file) == 0 && at >= 0 && ftruncate(fileno(curve_file), at) == 0;
                break;
            }
        // fclose stands first so the file is closed even when the cut failed. It also flushes, so
        // a full disk may show up only here.
        const bool closed = std::fclose(curve_file) == 0 && cut;
        if (tracked && !closed) {
            error = job.curve_path + ": cannot write: " + std::strerror(errno);
            return false;
        }
    }
    if (!tracked) {
        error = curve_error.empty() ? job.input + ": " + why : curve_error;
        return false;
    }
    if (result.frames == 0) {
        error = job.input + ": holds no audio frames";
        return false;
    }
    if (!o.quiet && !source->warning().empty()) error_line("warning: " + job.input + ": " + source->warning());

    // Only a note: the run goes on and still writes its outputs.
    if (!o.quiet && result.report.resonators < 3)
        error_line("note: " + job.input + ": the tempo range " + std::to_string(result.report.min_bpm) + ".." +
                   std::to_string(result.report.max_bpm) + " BPM leaves " +
                   std::to_string(result.report.resonators) + " resonator(s) at " +
                   std::to_string(static_cast<int>(result.sample_rate)) +
                   " Hz, fewer than the 3 a tempo choice needs: expect no beats; widen --min-bpm..--max-bpm");
    FormatOptions fo = o.format;
    fo.input_name = job.input;
    const std::string text = o.command == "tempo" ? format_tempo(result, fo) : format_result(result, o.settings, fo);
    if (!result_temp.empty() && !write_text_file(result_temp, text, why)) {
        error = job.result_path + ": " + why;
        return false;
    }
    if (!plot_temp.empty() &&
        !write_plot(plot_temp, job.plot_path, base_name(job.input), result, history, fo.offset_s, why)) {
        error = job.plot_path + ": " + why;
        return false;
    }
    if (!click_temp.empty()) {
        std::vector<double> times;
        for (const BeatEvent& e : result.events) {
            const double t = report_time(result, e.sample, fo.offset_s);
            // Events without a pulse get no click, nor do beats whose reported time falls outside
            // the input.
            if (e.pulse && within_input(result, t)) times.push_back(t);
        }
        if (!write_click_track(job.input, click_temp, job.click_path, result.frames, times,
                               o.wav_data_limit, why)) {
            error = job.click_path + ": " + why;
            return false;
        }
    }
    // Comes after every output has been written, so an earlier failure returns with no final name
    // touched.
    if (!pending.commit(why)) {
        error = why;
        return false;
    }
    // Set only after the commit, so a failed job hands back no result to print.
    if (job.result_path.empty()) result_text = text;
    return true;
}

int run_batch(const std::vector<Job>& jobs, const Options& o, const std::string& bundle) {
    // Results meant for standard output come back through files in a private
    // folder and are printed in input order, each under a "# FILE" line when
    // there are several.
    const bool any_stdout = std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.result_path.empty(); });
    std::string tmpdir;
    if (any_stdout) {
        const char* base = std::getenv("TMPDIR");
        std::string dir_template = std::string(base && *base ? base : "/tmp") + "/pulsor-batch-XXXXXX";
        // On success dir_template holds the folder's real name, which becomes tmpdir below.
        if (!make_numbered_folder(dir_template, jobs.size())) {
            error_line(dir_template + ": cannot create a temporary folder: " + std::strerror(errno));
            return 1;
        }
        tmpdir = dir_template;
    }
    auto stdout_file = [&](std::size_t i) { return numbered_file(tmpdir, i); };
    // Taken before forking: a child that asked for its parent's id itself could get another
    // process's if this one had already died.
    const pid_t parent = getpid();

    // Text still buffered at fork would be copied into each child and written more than once.
    std::fflush(nullptr);
    std::map<pid_t, std::size_t> running;
    std::vector<int> status(jobs.size(), -1);  // -1 pending, 0 done, 1 failed
    std::size_t next = 0, printed = 0, finished = 0;
    bool any_failed = false;
    ProgressBar bar(!o.quiet && isatty(2), "files");

    auto print_ready = [&] {
        // Stops at the first job still pending. With statuses -1, 0, 0 nothing is printed; when
        // the first job ends, all three follow in order.
        for (; printed < jobs.size() && status[printed] >= 0; ++printed) {
            // Failed jobs are passed over, as are those with a result file of their own.
            if (status[printed] != 0 || !jobs[printed].result_path.empty()) continue;
            std::string text;
            if (FILE* f = std::fopen(stdout_file(printed).c_str(), "r")) {
                char buf[65536];
                for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
                std::fclose(f);
            }
            unlink(stdout_file(printed).c_str());
            // JSON results get no "# FILE" line, which would break the JSON Lines stream.
            if (jobs.size() > 1 && o.format.format == Format::Json) text = json_line(text);
            else if (jobs.size() > 1) text = "# " + jobs[printed].input + "\n" + text;
            // Standard output may be the same terminal as the bar. The next update draws it again.
            bar.finish();
            if (!write_all(1, text)) {
                error_line(std::string("standard output: cannot write: ") + std::strerror(errno));
                any_failed = true;
            }
        }
    };

    while (finished < jobs.size()) {
        // Needs o.jobs to be at least 1, or no child would start.
        while (next < jobs.size() && static_cast<int>(running.size()) < o.jobs) {
            if (any_stdout) {
                // The child writes its result into this file like any other
                // pending output, so it must exist first.
                if (FILE* f = std::fopen(stdout_file(next).c_str(), "w")) std::fclose(f);
            }
            const pid_t pid = fork();
            if (pid < 0) {
                error_line(std::string("cannot start a process: ") + std::strerror(errno));
                // With children still running, a failed fork is not final: the loop waits for one
                // to end and then tries again.
                if (running.empty()) return 1;
                break;
            }
            if (pid == 0) {
                // A worker never outlives the batch: it stops (removing its
                // temporaries) when the parent dies, however it dies. The
                // parent's folder is the parent's to clean.
                forget_numbered_files();
                if (!stop_with_parent(parent)) _exit(1);
                std::string text, error;
                const Job& job = jobs[next];
                bool ok = run_job(job, o, bundle, false, text, error);
                if (ok && job.result_path.empty() && !write_text_file(stdout_file(next), text, error)) {
                    error = stdout_file(next) + ": " + error;
                    ok = false;
                }
                if (!ok) error_line(error);
                std::fflush(nullptr);
                // _exit skips the exit handlers and destructors inherited from the parent, which
                // is why the streams are flushed by hand just before.
                _exit(ok ? 0 : 1);
            }
            // Reached only in the parent, so the child's copy of next still names its own job.
            running[pid] = next++;
        }
        int wstatus = 0;
        // Takes whichever child ends first; the map leads from its process id back to the job's
        // index.
        const pid_t pid = waitpid(-1, &wstatus, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const auto it = running.find(pid);
        // A child this batch did not start is ignored and not counted as finished.
        if (it == running.end()) continue;
        const std::size_t i = it->second;
        running.erase(it);
        ++finished;
        if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) {
            status[i] = 0;
        } else {
            status[i] = 1;
            any_failed = true;
            // A child that exits with 1 has printed its own error; one killed by a signal could
            // not, so the parent reports it.
            if (WIFSIGNALED(wstatus))
                error_line(jobs[i].input + ": the analysis crashed (signal " + std::to_string(WTERMSIG(wstatus)) +
                           ", " + strsignal(WTERMSIG(wstatus)) + ")");
        }
        bar.update(static_cast<double>(finished) / static_cast<double>(jobs.size()));
        print_ready();
    }
    bar.finish();
    if (!tmpdir.empty()) {
        // print_ready leaves the files of failed jobs behind, and rmdir removes only an empty
        // folder. Unlinking a file already gone just fails, and the result is ignored.
        for (std::size_t i = 0; i < jobs.size(); ++i) unlink(stdout_file(i).c_str());
        rmdir(tmpdir.c_str());
        forget_numbered_files();
    }
    return any_failed ? 1 : 0;
}

}  // namespace pulsor::cli
