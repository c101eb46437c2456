// SPDX-License-Identifier: MIT
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pulsor::cli {

PendingOutputs::~PendingOutputs() {
    for (const Entry& e : entries_)
        if (!e.in_place) unlink(e.temp.c_str());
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
    const int fd = mkstemps(temp.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return {};
    }
    close(fd);
    entries_.push_back({temp, final_path, false});
    return temp;
}

bool PendingOutputs::commit(std::string& error) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.in_place) continue;
        // mkstemps makes the file private; give it the usual permissions.
        const mode_t mask = umask(0);
        umask(mask);
        chmod(e.temp.c_str(), 0666 & ~mask);
        if (rename(e.temp.c_str(), e.final.c_str()) != 0) {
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
