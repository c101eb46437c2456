// SPDX-License-Identifier: MIT
// Output files that appear whole or not at all: each is written under a
// temporary name in the destination's folder and renamed into place only
// when every output of the same input has been written. An existing
// destination that is not a regular file (a device, a pipe) is written in
// place instead.
#ifndef CLI_OUTPUT_FILE_H
#define CLI_OUTPUT_FILE_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace pulsor::cli {

class PendingOutputs {
public:
    PendingOutputs() = default;
    PendingOutputs(const PendingOutputs&) = delete;
    PendingOutputs& operator=(const PendingOutputs&) = delete;
    ~PendingOutputs();  // removes every temporary file not yet committed

    // Reserves a temporary file next to `final_path` and returns its path
    // (or `final_path` itself for a device or pipe), or an empty string with
    // `error` set (the reason, without the path).
    std::string reserve(const std::string& final_path, std::string& error);

    // Renames every temporary file to its final name. On failure the files
    // not yet renamed are removed and `error` names the one that failed.
    bool commit(std::string& error);

private:
    struct Entry {
        std::string temp;
        std::string final;
        bool in_place;  // a device or pipe, written directly
    };
    std::vector<Entry> entries_;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files of
// this process before it dies, and turns writes past the file-size limit into
// errors rather than a fatal signal. Call once, early in main.
void remove_temporaries_on_signals();

// Creates a private folder from `folder_template` (ending in XXXXXX, replaced
// in place) and makes those signals also remove "<folder>/0.out" ..
// "<folder>/<count-1>.out" and the folder itself; numbered_file names them.
// False, with errno set, when the folder cannot be created.
bool make_numbered_folder(std::string& folder_template, std::size_t count);
void forget_numbered_files();
std::string numbered_file(const std::string& folder, std::size_t i);

// For a worker process: asks for SIGTERM when `parent` dies. Returns false
// when that could not be arranged or the parent is already gone.
bool stop_with_parent(pid_t parent);

// Writes `text` whole to `path` (a temporary path from PendingOutputs).
bool write_text_file(const std::string& path, const std::string& text, std::string& error);

// Whether `path` ends in `extension` (lower case, with its dot) in any case,
// after at least one other character of its file name.
bool has_extension(const std::string& path, const char* extension);

// Writes all of `text` to a file descriptor.
bool write_all(int fd, const std::string& text);

}  // namespace pulsor::cli

#endif  // CLI_OUTPUT_FILE_H
