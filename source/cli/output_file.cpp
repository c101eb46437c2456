// SPDX-License-Identifier: MIT
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pulsor::cli {
namespace {

// Temporary files of this process, for the signal handler: fixed storage, so
// that the handler only reads memory and calls unlink().
constexpr int kMaxTemporaries = 32;
char temporaries[kMaxTemporaries][PATH_MAX];
volatile sig_atomic_t temporary_in_use[kMaxTemporaries];

void remember_temporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (!temporary_in_use[i]) {
            std::memcpy(temporaries[i], path.c_str(), path.size() + 1);
            temporary_in_use[i] = 1;
            return;
        }
}

void forget_temporary(const std::string& path) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporary_in_use[i] && path == temporaries[i]) temporary_in_use[i] = 0;
}

// A private folder of numbered files ("0.out", "1.out", ...), for the batch
// runner's results on their way to standard output.
char numbered_folder[PATH_MAX];
volatile sig_atomic_t numbered_count = 0;

// Writes "<folder>/<i>.out" into `out` without allocating (signal-safe).
void numbered_name(unsigned long i, char* out, std::size_t size) {
    std::size_t n = 0;
    for (const char* c = numbered_folder; *c && n + 1 < size; ++c) out[n++] = *c;
    char digits[24];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + i % 10);
        i /= 10;
    } while (i);
    if (n + 1 < size) out[n++] = '/';
    while (d > 0 && n + 1 < size) out[n++] = digits[--d];
    for (const char* c = ".out"; *c && n + 1 < size; ++c) out[n++] = *c;
    out[n] = '\0';
}

void remove_temporaries_and_die(int sig) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporary_in_use[i]) unlink(temporaries[i]);
    if (numbered_count > 0) {
        char name[PATH_MAX];
        for (unsigned long i = 0; i < static_cast<unsigned long>(numbered_count); ++i) {
            numbered_name(i, name, sizeof name);
            unlink(name);
        }
        rmdir(numbered_folder);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// The signals whose handler removes the temporaries. SIGPIPE too: a reader
// of the results that went away ends the run the same way.
constexpr int kRemovingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Holds back the signals that remove the temporaries while a temporary is
// created and recorded: one arriving in between would leave the new file.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : kRemovingSignals) sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

void remove_temporaries_on_signals() {
    // A write past the file-size limit fails with EFBIG, like a full disk,
    // instead of killing the process with its temporaries in place.
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    for (int sig : kRemovingSignals) sigaction(sig, &action, nullptr);
}

bool make_numbered_folder(std::string& folder_template, std::size_t count) {
    const SignalsHeld held;
    if (!mkdtemp(folder_template.data())) return false;
    if (folder_template.size() + 32 < PATH_MAX) {
        std::memcpy(numbered_folder, folder_template.c_str(), folder_template.size() + 1);
        numbered_count = static_cast<sig_atomic_t>(count);
    }
    return true;
}

std::string numbered_file(const std::string& folder, std::size_t i) {
    return folder + "/" + std::to_string(i) + ".out";
}

void forget_numbered_files() { numbered_count = 0; }

bool stop_with_parent(pid_t parent) {
    // The worker gets SIGTERM when the parent dies, and its handler removes
    // its temporaries; a parent that died before the request took effect is
    // seen by the parent id having changed.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return false;
    return getppid() == parent;
}

PendingOutputs::~PendingOutputs() {
    for (const Entry& e : entries_) {
        if (e.in_place) continue;
        unlink(e.temp.c_str());
        forget_temporary(e.temp);
    }
}

std::string PendingOutputs::reserve(const std::string& requested_path, std::string& error) {
    std::string final_path = requested_path;
    struct stat st {};
    if (stat(final_path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a directory";
            return {};
        }
        // A device or a pipe (/dev/null, /dev/stdout, a FIFO) is written in
        // place: renaming a file over it would replace the device itself.
        if (!S_ISREG(st.st_mode)) {
            entries_.push_back({final_path, final_path, true});
            return final_path;
        }
        // A link to a file: replace the file it points at, not the link.
        char real[PATH_MAX];
        if (realpath(final_path.c_str(), real)) final_path = real;
    }
    const std::size_t slash = final_path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    // The temporary keeps the final extension so that libraries which pick a
    // format from the name see the right one.
    const std::size_t dot = base.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    std::string temp = dir + "." + base + ".part-XXXXXX" + ext;
    {
        const SignalsHeld held;
        const int fd = mkstemps(temp.data(), static_cast<int>(ext.size()));
        if (fd < 0) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return {};
        }
        remember_temporary(temp);
        close(fd);
    }
    entries_.push_back({temp, final_path, false});
    return temp;
}

bool PendingOutputs::commit(std::string& error) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.in_place) continue;
        // mkstemps makes the file private: give it the permissions of the
        // file it replaces, or the usual ones for a new file.
        struct stat old {};
        if (stat(e.final.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            chmod(e.temp.c_str(), old.st_mode & 07777);
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            chmod(e.temp.c_str(), 0666 & ~mask);
        }
        if (rename(e.temp.c_str(), e.final.c_str()) == 0) {
            forget_temporary(e.temp);
        } else {
            // Each file renamed so far is whole; the rest are removed by the
            // destructor.
            error = e.final + ": cannot write: " + std::strerror(errno);
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i));
            return false;
        }
    }
    entries_.clear();
    return true;
}

bool write_text_file(const std::string& path, const std::string& text, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    const bool ok = write_all(fd, text);
    if (!ok) error = std::string("cannot write: ") + std::strerror(errno);
    if (close(fd) != 0 && ok) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return ok;
}

bool has_extension(const std::string& path, const char* extension) {
    const std::size_t n = std::strlen(extension);
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (base <= n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != extension[i]) return false;
    return true;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace pulsor::cli
